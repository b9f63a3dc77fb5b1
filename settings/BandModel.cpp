/*
 * Builds the list of bands a settings record describes and reads and writes their enable flags.
 * Forms 1 and 2 copy the fixed table, with enables at 11 plus the band index. Forms 3..5 read a
 * signed count for each of the X, Ku, K, Ka and Laser groups and an Mtr count, then number the
 * bands in that group order, with enables from 24 and a 4-byte range for each band after the
 * form's marker. BandModel_enabled and BandModel_setEnabled go through each entry's enableOffset,
 * so the model must be built from a record of the same form.
 */
#include "settings/BandModel.h"

#include "base/Bytes.h"

#include <cstdio>
#include <cstring>

const FixedBand kFixedBands[kFixedBandCount] = {
    {"X Band", 10480, 10720},   {"Ku Band", 13350, 13540},  {"MTR Band", 22700, 23660}, {"K Band", 23660, 24060},
    {"K3 Band", 24060, 24410},  {"K4 Band", 24410, 24900},  {"KA1 Band", 33700, 34200}, {"KA2 Band", 34200, 34600},
    {"KA3 Band", 34600, 35450}, {"KA4 Band", 35450, 35950}, {"KA5 Band", 35950, 36300}, {"Laser Band", 0, 0},
};

namespace {

constexpr uint32_t kFixedEnableOffset = 11;
constexpr uint32_t kCountedEnableOffset = 24;
constexpr size_t kMtrCountOffset = 46;
// Record offsets of the X, Ku, K, Ka and Laser counts.
constexpr size_t kGroupCountOffset = 19;

// The order of this enum is the order of the bands in the model, and X through Laser match the
// consecutive count bytes at 19..23.
enum Group { GROUP_X, GROUP_KU, GROUP_K, GROUP_KA, GROUP_LASER, GROUP_MTR, GROUP_COUNT };
const char *const kGroupNames[GROUP_COUNT] = {"X", "Ku", "K", "Ka", "Laser", "Mtr"};

// Appends "(%.03f~%.03f)" in GHz when the band's stored low edge is at least 2 MHz.
void appendRange(char *label, size_t size, const SettingsRecord *record, uint32_t rangeOffset) {
    uint16_t low = 0;
    uint16_t high = 0;
    // Low and high are 16-bit MHz values stored one after the other. Example: 34600 and 35450
    // append "(34.600~35.450)"; a low below 2 or a read past the record appends nothing.
    if (!Bytes_readU16(record->bytes, kSettingsRecordSize, rangeOffset, &low) ||
        !Bytes_readU16(record->bytes, kSettingsRecordSize, rangeOffset + 2, &high) || low < 2) {
        return;
    }
    const size_t used = strnlen(label, size);
    // Appends after the text already there; snprintf cuts the range off at the label size.
    snprintf(label + used, size - used, "(%.03f~%.03f)", low / 1000.0, high / 1000.0);
}

// Label of band number k (1-based) of a group counting n bands.
void countedLabel(BandEntry *entry, int group, int32_t n, int32_t k, bool mtrPresent, const SettingsRecord *record,
                  uint32_t rangeOffset) {
    char *label = entry->label;
    // A group with a single band is named without a number and without a range.
    if (n == 1) {
        snprintf(label, kBandLabelSize, "%s Band", kGroupNames[group]);
        return;
    }
    if (group == GROUP_K && !mtrPresent) {
        // Without a separate Mtr band the first K band is the MTR band; none of them are numbered.
        snprintf(label, kBandLabelSize, "%s Band", k == 1 ? "MTR" : "K");
        return;
    }
    // Example: band 3 of a Ka group of 5 is "Ka3 Band", followed by its range.
    snprintf(label, kBandLabelSize, "%s%d Band", kGroupNames[group], k);
    appendRange(label, kBandLabelSize, record, rangeOffset);
}

void buildFixed(BandModel *model) {
    for (int32_t i = 0; i < kFixedBandCount; ++i) {
        BandEntry *entry = &model->bands[i];
        snprintf(entry->label, kBandLabelSize, "%s(%.03f~%.03f)", kFixedBands[i].name, kFixedBands[i].lowMHz / 1000.0,
                 kFixedBands[i].highMHz / 1000.0);
        entry->enableOffset = kFixedEnableOffset + uint32_t(i);
    }
    model->count = kFixedBandCount;
}

void buildCounted(BandModel *model, const SettingsRecord *record, int32_t form) {
    int32_t counts[GROUP_COUNT] = {};
    for (int group = GROUP_X; group <= GROUP_LASER; ++group) {
        uint8_t count = 0;
        // A failed read leaves the count at 0, so that group adds no bands.
        Bytes_readU8(record->bytes, kSettingsRecordSize, kGroupCountOffset + size_t(group), &count);
        // The byte is taken as signed: 0xFF becomes -1, and the k loop below never runs for a
        // negative count.
        counts[group] = int8_t(count);
    }
    uint8_t mtr = 0;
    Bytes_readU8(record->bytes, kSettingsRecordSize, kMtrCountOffset, &mtr);
    counts[GROUP_MTR] = mtr == 1 ? 1 : 0;

    // Ranges are indexed by the band's position across all groups, not within its group. Example:
    // the third band overall (index 2) reads its range at rangeStart + 8.
    const uint32_t rangeStart = SettingsRecord_markerOffset(form) + 4;
    int32_t index = 0;
    for (int group = GROUP_X; group < GROUP_COUNT; ++group) {
        // index stops at kMaxBands, so bands counted beyond 22 are dropped, even from later
        // groups.
        for (int32_t k = 1; k <= counts[group] && index < kMaxBands; ++k, ++index) {
            BandEntry *entry = &model->bands[index];
            countedLabel(entry, group, counts[group], k, counts[GROUP_MTR] == 1, record,
                         rangeStart + 4 * uint32_t(index));
            entry->enableOffset = kCountedEnableOffset + uint32_t(index);
        }
    }
    model->count = index;
}

bool inModel(const BandModel *model, int32_t index) {
    return model != nullptr && index >= 0 && index < model->count;
}

}  // namespace

bool BandModel_build(BandModel *model, const SettingsRecord *record, int32_t form) {
    if (model == nullptr) {
        return false;
    }
    *model = BandModel{};
    if (record == nullptr) {
        return false;
    }
    if (form == 1 || form == 2) {
        buildFixed(model);
        return true;
    }
    if (form >= 3 && form <= 5) {
        buildCounted(model, record, form);
        return true;
    }
    return false;
}

int BandModel_enabled(const BandModel *model, const SettingsRecord *record, int32_t index) {
    uint8_t value = 0;
    if (!inModel(model, index) || record == nullptr ||
        !Bytes_readU8(record->bytes, kSettingsRecordSize, model->bands[index].enableOffset, &value)) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}

bool BandModel_setEnabled(const BandModel *model, SettingsRecord *record, int32_t index, bool enabled) {
    return inModel(model, index) && record != nullptr &&
           Bytes_writeU8(record->bytes, kSettingsRecordSize, model->bands[index].enableOffset, enabled ? 1 : 0);
}
