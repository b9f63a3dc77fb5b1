// The 34 provinces a province package can be cut to: selection index, checkbox id on the province
// dialog, GBK name matched against the database's region names, Latin name, and the checkbox's place
// on the map in dialog units.
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>

inline constexpr int kProvinceGbkNameSize = 20;

struct ProvinceInfo {
    int32_t index;                      // position in the selection flags
    int32_t checkboxId;                 // 2000 + index
    char gbkName[kProvinceGbkNameSize]; // GBK text, NUL-terminated
    const char *latinName;              // shown beside it, never matched
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Rows in selection-flag order.
extern const ProvinceInfo kProvinceTable[kProvinceCount];
