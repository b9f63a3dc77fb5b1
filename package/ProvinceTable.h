// The 34 provinces a province package can be cut to: selection index, checkbox id on the province
// dialog, GBK name matched against the database's region names, Latin name, and the checkbox's place
// on the map in dialog units.
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>

inline constexpr int kProvinceGbkNameSize = 20;

// The province dialog's extent in dialog units, and the size in pixels of the map picture stretched over it.
inline constexpr int kProvinceDialogWidth = 624;
inline constexpr int kProvinceDialogHeight = 342;
inline constexpr int kProvinceMapWidth = 717;
inline constexpr int kProvinceMapHeight = 593;

struct ProvinceInfo {
    int32_t index;                       // position in the selection flags
    int32_t checkboxId;                  // 2000 + index
    char gbkName[kProvinceGbkNameSize];  // GBK text, NUL-terminated
    const char *latinName;               // shown beside it, never matched
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Rows in selection-flag order.
extern const ProvinceInfo kProvinceTable[kProvinceCount];
