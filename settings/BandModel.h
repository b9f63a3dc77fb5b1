// The radar bands a unit knows and where the settings record keeps their enable flags: the fixed table
// of twelve bands in forms 1 and 2, and the bands counted by group in forms 3..5.
#pragma once

#include "common_k27/SettingsRecord.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kFixedBandCount = 12;

// One band of the fixed table of forms 1 and 2; its enable flag is at record offset 11 + its index.
struct FixedBand {
    const char *name;
    uint32_t lowMHz;
    uint32_t highMHz;
};

extern const FixedBand kFixedBands[kFixedBandCount];

// Most bands a record can hold: forms 3..5 keep the enables from offset 24 up to 45, the byte before the
// Mtr count at 46. Bands counted beyond this are left out so that no enable lands on another setting.
inline constexpr int32_t kMaxBands = 22;
inline constexpr size_t kBandLabelSize = 48;

struct BandEntry {
    char label[kBandLabelSize];  // e.g. "X Band(10.480~10.720)", "Ka3 Band(34.600~35.450)", "MTR Band"
    uint32_t enableOffset;       // record offset of the band's enable flag (0 or 1)
};

struct BandModel {
    int32_t count;
    BandEntry bands[kMaxBands];
};

// Builds the bands of a record of the given form: forms 1, 2 the fixed table, labelled with name and
// range; forms 3..5 the X, Ku, K, Ka, Laser and Mtr bands of the counts at offsets 19..23 and 46 (an Mtr
// count other than 0 or 1 counts as 0, a negative count as 0), labelled by the group rule with the
// ranges stored after the form's marker. False (count 0) for any other form.
bool BandModel_build(BandModel *model, const SettingsRecord *record, int32_t form);

// 1 when the band's enable byte is not 0, 0 when it is, -1 for an index outside the model.
int BandModel_enabled(const BandModel *model, const SettingsRecord *record, int32_t index);

// Stores the band's enable flag as 0 or 1. False for an index outside the model.
bool BandModel_setEnabled(const BandModel *model, SettingsRecord *record, int32_t index, bool enabled);
