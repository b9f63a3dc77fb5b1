// The merge of the chosen provinces' point records into the one block written to the unit's gps area.
#include "package/PackageDatabase.h"

#include "base/Bytes.h"
#include "base/TextUtil.h"
#include "package/ProvinceTable.h"
#include "package/Scramble.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

// Head of the merged block: the stored date word at offset 0 and the record count at offset 4,
// with the records right after.
constexpr uint32_t kMergedHeadSize = 8;
constexpr uint32_t kKeyWordOffset = 4;  // the second word of a record carries the point key
constexpr int kDigitBits = 13;          // two passes cover the 26-bit biased key
constexpr uint32_t kDigitCount = 1u << kDigitBits;
constexpr uint32_t kKeyMagnitudeMask = 0x1FFFFFFu;  // bits 6..30 of the word

// The point key (bits 6..30 of the record's second word, negated when bit 31 is set), moved into
// 0 .. 2^26 - 2 so that unsigned order is key order.
inline uint32_t biasedPointKey(const uint8_t *record) {
    const uint32_t word = Bytes_u32(record, kProvinceRecordSize, kKeyWordOffset);
    const uint32_t magnitude = (word >> 6) & kKeyMagnitudeMask;
    // For example key -1 (bit 31 set, magnitude 1) maps to 33554430 and +1 to 33554432. A zero
    // magnitude maps to 33554431 whatever its sign, so the two zeros sort together.
    return (word & 0x80000000u) != 0 ? kKeyMagnitudeMask - magnitude : kKeyMagnitudeMask + magnitude;
}

// Sorts count records ascending by point key with a two-pass radix sort through scratch (count x 12
// bytes); the records end in records again. Equal keys keep their order. False when memory runs out.
bool sortByPointKey(uint8_t *records, uint8_t *scratch, uint32_t count) {
    static_assert(2 * kDigitBits >= 26, "two digits cover the biased key");
    // The counts of both digits share one zeroed allocation of 2 x 8192 words, so one counting
    // pass fills both.
    uint32_t *histogram = static_cast<uint32_t *>(calloc(2 * size_t(kDigitCount), sizeof(uint32_t)));
    if (histogram == nullptr) {
        return false;
    }
    uint32_t *low = histogram;
    uint32_t *high = histogram + kDigitCount;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = biasedPointKey(records + size_t(i) * kProvinceRecordSize);
        ++low[key & (kDigitCount - 1)];
        ++high[key >> kDigitBits];
    }
    // The counts become start slots; for example counts 3, 0, 2 become starts 0, 3, 3.
    for (uint32_t *counts : {low, high}) {
        uint32_t start = 0;
        for (uint32_t d = 0; d < kDigitCount; ++d) {
            const uint32_t n = counts[d];
            counts[d] = start;
            start += n;
        }
    }
    // The low-digit pass goes from records into scratch. Records are taken in order and each slot
    // counter only grows, so the order within a digit is kept.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *record = records + size_t(i) * kProvinceRecordSize;
        const uint32_t slot = low[biasedPointKey(record) & (kDigitCount - 1)]++;
        memcpy(scratch + size_t(slot) * kProvinceRecordSize, record, kProvinceRecordSize);
    }
    // The high-digit pass goes back from scratch into records. Because it keeps the low-digit
    // order among equal high digits, the records end in full key order.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *record = scratch + size_t(i) * kProvinceRecordSize;
        const uint32_t slot = high[biasedPointKey(record) >> kDigitBits]++;
        memcpy(records + size_t(slot) * kProvinceRecordSize, record, kProvinceRecordSize);
    }
    free(histogram);
    return true;
}

// Returns the first region whose name matches under Text_equalsIgnoreCase, or null; the caller
// counts a null as zero records.
const ProvinceRegion *findRegion(const ProvinceData &province, const char *name) {
    for (uint32_t i = 0; i < province.regionCount; ++i) {
        if (Text_equalsIgnoreCase(province.regions[i].name, name)) {
            return &province.regions[i];
        }
    }
    return nullptr;
}

void setLocalTime(CalendarRecord *date) {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    date->second = uint8_t(local.tm_sec);
    date->minute = uint8_t(local.tm_min);
    date->hour = uint8_t(local.tm_hour);
    date->day = uint8_t(local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900.
    date->month = uint8_t(local.tm_mon + 1);
    date->year = uint16_t(local.tm_year + 1900);
}

}  // namespace

// Returns 1 once the merged block is built and 0 otherwise. The previous block is freed first, so
// after a failure merged is null and mergedFlag is 0.
int PackageDatabase_selectProvinces(PackageDatabase *database, const int32_t flags[kProvinceCount]) {
    if (database == nullptr || flags == nullptr) {
        return 0;
    }
    ProvinceData &province = database->province;
    free(province.merged);
    province.merged = nullptr;
    province.mergedSize = 0;
    province.mergedFlag = 0;

    // Indexed like flags, so the records are copied in province-table order, not in the database's
    // region order.
    const ProvinceRegion *chosen[kProvinceCount] = {};
    uint64_t total = 0;
    for (int i = 0; i < kProvinceCount; ++i) {
        if (flags[i] != 0) {
            chosen[i] = findRegion(province, kProvinceTable[i].gbkName);
            total += chosen[i] != nullptr ? chosen[i]->recordCount : 0;
        }
    }
    // Keeps 8 + count x record size within uint32. The sum is 64-bit, so this test cannot wrap
    // itself.
    if (total > (UINT32_MAX - kMergedHeadSize) / kProvinceRecordSize) {
        return 0;
    }
    const uint32_t count = uint32_t(total);
    const uint32_t size = kMergedHeadSize + count * kProvinceRecordSize;
    uint8_t *block = static_cast<uint8_t *>(malloc(size));
    // Scratch is needed only when there is something to sort. A selection with no records still
    // gives an 8-byte block holding the date and a zero count.
    uint8_t *scratch = count > 1 ? static_cast<uint8_t *>(malloc(size_t(count) * kProvinceRecordSize)) : nullptr;
    if (block == nullptr || (count > 1 && scratch == nullptr)) {
        free(block);
        free(scratch);
        return 0;
    }
    Bytes_writeU32(block, size, 0, province.storedDate);
    Bytes_writeU32(block, size, 4, count);
    size_t at = kMergedHeadSize;
    for (const ProvinceRegion *region : chosen) {
        if (region != nullptr && region->recordCount > 0) {
            const size_t bytes = size_t(region->recordCount) * kProvinceRecordSize;
            memcpy(block + at, region->records, bytes);
            at += bytes;
        }
    }
    // Only the records are sorted; the head stays in front.
    const bool sorted = count <= 1 || sortByPointKey(block + kMergedHeadSize, scratch, count);
    free(scratch);
    if (!sorted) {
        free(block);
        return 0;
    }

    ScrambleState encode;
    // A fresh reset makes the block's scramble start from the seed, whatever was scrambled before.
    // The two head words are scrambled along with the records.
    Scramble_reset(&encode);
    Scramble_encode(&encode, size, block);
    province.merged = block;
    province.mergedSize = size;
    province.mergedFlag = 1;
    setLocalTime(&province.date);
    return 1;
}
