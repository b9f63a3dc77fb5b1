// Mobile operators the settings dialog offers, with the access point settings each publishes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kCarrierRowCount = 23;
inline constexpr size_t kCarrierTextSize = 100;

// One operator. Texts are 8-bit GBK, NUL-terminated, at most 27 characters so that they fit every
// network field of the unit.
struct CarrierRow {
    char name[kCarrierTextSize];  // shown in the Company list
    char apn[kCarrierTextSize];
    char user[kCarrierTextSize];      // empty when the operator needs none
    char password[kCarrierTextSize];  // empty when the operator needs none
    uint32_t editable;                // 1: APN, user and password are typed in; 0: taken from the row, locked
};

// The operators in the order of the Company list; "Others" (all empty, editable) is the last row.
extern const CarrierRow CarrierTable[kCarrierRowCount];

// Row selected for a stored APN: the last row whose APN equals it, row 0 when none does (also for null).
int32_t CarrierTable_rowForApn(const char *apn);

// The last row whose APN equals apn, or -1 when none does (also for null): a stored APN of no operator's is
// the user's own, typed under "Others".
int32_t CarrierTable_rowMatchingApn(const char *apn);
