// The province table and the merge of the chosen provinces' point records, over packages made by the
// package writer.
#include "base/Bytes.h"
#include "base/GbkText.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "package/ProvinceTable.h"
#include "package/Scramble.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using DatabasePtr = std::unique_ptr<PackageDatabase, decltype(&PackageDatabase_free)>;

// Section date handed to the writer; the merged block's head must carry it back unchanged.
constexpr uint32_t kSectionDate = 1735689600;
// Rows of kProvinceTable: each value indexes both the table and the flags array given to
// PackageDatabase_selectProvinces.
constexpr int kBeijing = 0;
constexpr int kShanghai = 1;
constexpr int kTianjin = 2;
constexpr int kChongqing = 3;

// One point record as three 32-bit words. key holds the signed point key that orders the merge.
// operator< compares all three words so that whole records can be sorted and compared as
// multisets.
struct Record {
    uint32_t first;
    uint32_t key;
    uint32_t third;
    bool operator==(const Record &) const = default;
    bool operator<(const Record &o) const { return std::tie(first, key, third) < std::tie(o.first, o.key, o.third); }
};

// Lays records out as consecutive little groups of three u32 words, 12 bytes per record, in the
// order given, which is the input form of a province region.
std::vector<uint8_t> encode(const std::vector<Record> &records) {
    std::vector<uint8_t> bytes(records.size() * kProvinceRecordSize);
    for (size_t i = 0; i < records.size(); ++i) {
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12, records[i].first);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 4, records[i].key);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 8, records[i].third);
    }
    return bytes;
}

// Reads count records of 12 bytes starting at byte offset at, the inverse of encode.
std::vector<Record> decodeRecords(const uint8_t *bytes, size_t size, size_t at, uint32_t count) {
    std::vector<Record> records;
    for (uint32_t i = 0; i < count; ++i, at += 12) {
        records.push_back({Bytes_u32(bytes, size, at), Bytes_u32(bytes, size, at + 4), Bytes_u32(bytes, size, at + 8)});
    }
    return records;
}

// The point key by its definition: bits 6..30 of the second word, negated when bit 31 is set.
int64_t pointKey(uint32_t word) {
    // Example: 0x80000080 shifted right by 6 is 0x2000002, masked to 2, and bit 31 is set, so the
    // key is -2.
    const int64_t magnitude = (word >> 6) & 0x1FFFFFF;
    return (word & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// Builds records whose first word is tag+i and third word is its bitwise complement, so every
// record is distinct and traceable to its region. For example, tag 100 with keys {0x2000, 0x40}
// gives {100, 0x2000, ~100} and {101, 0x40, ~101}.
std::vector<Record> numbered(const std::vector<uint32_t> &keyWords, uint32_t tag) {
    std::vector<Record> records;
    for (size_t i = 0; i < keyWords.size(); ++i) {
        records.push_back({tag + uint32_t(i), keyWords[i], ~(tag + uint32_t(i))});
    }
    return records;
}

// Decoded view of the merged block: date and count from the 8-byte head, then the records.
struct Merged {
    uint32_t date;
    uint32_t count;
    std::vector<Record> records;
};

// Unscrambles a copy of the merged block, as the unit does, and splits it into head and records.
Merged unscrambleMerged(const PackageDatabase &db) {
    // Copies the bytes so that the database's block stays scrambled for later reads.
    std::vector<uint8_t> block(db.province.merged, db.province.merged + db.province.mergedSize);
    ScrambleState decode;
    Scramble_reset(&decode);
    Scramble_decode(&decode, uint32_t(block.size()), block.data());
    // The record list is sized from the block length, not from this count, so tests can check that
    // the two agree.
    const uint32_t count = Bytes_u32(block.data(), block.size(), 4);
    return {Bytes_u32(block.data(), block.size(), 0), count,
            decodeRecords(block.data(), block.size(), 8, uint32_t((block.size() - 8) / 12))};
}

class ProvinceMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("merge");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A package whose province section holds these regions (name = province table row).
    DatabasePtr loadProvinces(const std::vector<std::pair<int, std::vector<Record>>> &regions) {
        std::vector<ProvinceRegionInput> inputs;
        for (const auto &[province, records] : regions) {
            inputs.push_back({kProvinceTable[province].gbkName, encode(records)});
        }
        PackageWriter writer;
        EXPECT_EQ(
            PackageWriter_buildProvinceSection(kSectionDate, inputs, &writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes),
            1);
        const std::string path = (folder_ / "province.dkv").string();
        EXPECT_EQ(PackageWriter_writeFile(&writer, path.c_str()), 1);
        return DatabasePtr(PackageDatabase_load(path.c_str()), &PackageDatabase_free);
    }

    fs::path folder_;
};

TEST_F(ProvinceMergeTest, MergesChosenProvincesSortedByPointKey) {
    // Point keys: Beijing 128 and 1, Shanghai -2, 64 and 3.
    const std::vector<Record> beijing = numbered({0x2000, 0x40}, 100);
    const std::vector<Record> shanghai = numbered({0x80000080, 0x1000, 0xC0}, 200);
    DatabasePtr db = loadProvinces({{kTianjin, numbered({0x10, 0x20, 0x30, 0x40}, 300)},
                                    {kBeijing, beijing},
                                    {kShanghai, shanghai},
                                    {kBeijing, numbered({0x5000}, 400)}});  // only the first of a name counts
    ASSERT_NE(db, nullptr);
    // The duplicate Beijing region is still stored as a region; only the merge ignores it.
    ASSERT_EQ(db->province.regionCount, 4u);

    int32_t flags[kProvinceCount] = {};
    flags[kBeijing] = 1;
    flags[kShanghai] = 1;
    flags[kChongqing] = 1;  // not in the package: skipped
    // Bracketing the call with two clock reads lets the date check pass even if a second ticks
    // over during the merge.
    const time_t before = time(nullptr);
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    const time_t after = time(nullptr);

    EXPECT_EQ(db->province.mergedFlag, 1);
    // Five records of 12 bytes after the 8-byte head. Tianjin and the second Beijing region are
    // left out.
    ASSERT_EQ(db->province.mergedSize, 8u + 60u);
    const Merged merged = unscrambleMerged(*db);
    EXPECT_EQ(merged.date, kSectionDate);
    EXPECT_EQ(merged.count, 5u);
    // Sorted by key: -2, 1, 3, 64, 128.
    const std::vector<Record> expected = {shanghai[0], beijing[1], shanghai[2], shanghai[1], beijing[0]};
    EXPECT_EQ(merged.records, expected);

    // The province date becomes the local time of the merge.
    std::vector<std::vector<int>> candidates;
    for (time_t t : {before, after}) {
        struct tm local = {};
        localtime_r(&t, &local);
        candidates.push_back(
            {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
    }
    const CalendarRecord &date = db->province.date;
    const std::vector<int> got = {date.year, date.month, date.day, date.hour, date.minute, date.second};
    // Either reading is accepted because the merge time lies between before and after.
    EXPECT_TRUE(got == candidates[0] || got == candidates[1]);
}

TEST_F(ProvinceMergeTest, PointKeyUsesBits6To30AndTheSignBit) {
    // Second words and their keys: bits 0..5 are ignored, bit 31 negates.
    const std::map<uint32_t, int64_t> keys = {
        {0x80000040u, -1},        {0x00000040u, 1},          {0x0000003Fu, 0},
        {0x80000000u, 0},         {0xFFFFFFC0u, -0x1FFFFFF}, {0x7FFFFFC0u, 0x1FFFFFF},
        {0x7FFFFFFFu, 0x1FFFFFF}, {0x80000080u, -2},         {0x000000BFu, 2},
    };
    std::vector<uint32_t> words;
    // The map iterates in ascending word order, which is not key order, so the merge must reorder.
    for (const auto &[word, key] : keys) {
        words.push_back(word);
    }
    DatabasePtr db = loadProvinces({{kBeijing, numbered(words, 0)}});
    ASSERT_NE(db, nullptr);
    int32_t flags[kProvinceCount] = {};
    flags[kBeijing] = 1;
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    const Merged merged = unscrambleMerged(*db);
    ASSERT_EQ(merged.records.size(), keys.size());
    for (size_t i = 1; i < merged.records.size(); ++i) {
        EXPECT_LE(keys.at(merged.records[i - 1].key), keys.at(merged.records[i].key)) << i;
    }
    // 0xFFFFFFC0 alone has the smallest key, -0x1FFFFFF, so it must come first regardless of tie
    // order.
    EXPECT_EQ(merged.records.front().key, 0xFFFFFFC0u);
}

TEST_F(ProvinceMergeTest, ManyRecordsFromManyProvincesComeOutSortedAndWhole) {
    // Fixed seed, so the generated package is the same on every run.
    std::mt19937 random(27);
    std::vector<std::pair<int, std::vector<Record>>> regions;
    std::vector<Record> chosen;
    int32_t flags[kProvinceCount] = {};
    // Uses every third province: 0, 3, 6, and so on up to 33.
    for (int province = 0; province < kProvinceCount; province += 3) {
        std::vector<Record> records;
        const uint32_t count = 500 + random() % 1500;
        for (uint32_t i = 0; i < count; ++i) {
            // A narrow key range for some provinces, so that equal keys occur.
            const uint32_t word = province % 2 == 0 ? uint32_t(random()) : (uint32_t(random()) & 0x800003FFu);
            records.push_back({uint32_t(random()), word, uint32_t(random())});
        }
        // Of the provinces used, only those divisible by 6 are chosen, and their records are the
        // expected merge input.
        if (province % 6 == 0) {
            flags[province] = 1;
            chosen.insert(chosen.end(), records.begin(), records.end());
        }
        regions.emplace_back(province, std::move(records));
    }
    DatabasePtr db = loadProvinces(regions);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    const Merged merged = unscrambleMerged(*db);
    EXPECT_EQ(merged.count, chosen.size());
    // Checks order by the point key only, since ties may come out in any order.
    for (size_t i = 1; i < merged.records.size(); ++i) {
        ASSERT_LE(pointKey(merged.records[i - 1].key), pointKey(merged.records[i].key)) << i;
    }
    std::vector<Record> got = merged.records;
    // Sorting both sides by all three words turns the comparison into multiset equality: no record
    // lost, added or altered.
    std::sort(got.begin(), got.end());
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(got, chosen);
}

TEST_F(ProvinceMergeTest, MergingAgainReplacesTheBlock) {
    DatabasePtr db = loadProvinces({{kBeijing, numbered({0x40, 0x80}, 1)}, {kShanghai, numbered({0xC0}, 2)}});
    ASSERT_NE(db, nullptr);
    int32_t flags[kProvinceCount] = {};
    flags[kBeijing] = 1;
    flags[kShanghai] = 1;
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    // Three records of 12 bytes after the head.
    EXPECT_EQ(db->province.mergedSize, 8u + 36u);

    flags[kBeijing] = 0;
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    // The second merge rebuilds the block from the current flags alone and keeps nothing from the
    // first.
    EXPECT_EQ(db->province.mergedSize, 8u + 12u);
    EXPECT_EQ(unscrambleMerged(*db).records, numbered({0xC0}, 2));

    // Chosen provinces the package lacks leave only the head.
    flags[kShanghai] = 0;
    flags[kChongqing] = 1;
    ASSERT_EQ(PackageDatabase_selectProvinces(db.get(), flags), 1);
    // Chongqing has no region, so nothing is merged. The call still succeeds and writes a head
    // with the section date and a zero count.
    ASSERT_EQ(db->province.mergedSize, 8u);
    const Merged empty = unscrambleMerged(*db);
    EXPECT_EQ(empty.date, kSectionDate);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(db->province.mergedFlag, 1);

    // A null database or a null flags array makes the call return 0.
    EXPECT_EQ(PackageDatabase_selectProvinces(nullptr, flags), 0);
    EXPECT_EQ(PackageDatabase_selectProvinces(db.get(), nullptr), 0);
}

TEST(ProvinceTableTest, RowsNameTheProvincesInGbk) {
    const char *utf8Names[kProvinceCount] = {"北京", "上海", "天津", "重庆", "黑龙江", "吉林", "辽宁", "内蒙古", "河北",
                                             "山西", "陕西", "山东", "新疆", "西藏",   "青海", "甘肃", "宁夏",   "河南",
                                             "江苏", "湖北", "浙江", "安徽", "福建",   "江西", "湖南", "贵州",   "四川",
                                             "广东", "云南", "广西", "海南", "香港",   "台湾", "澳门"};
    for (int i = 0; i < kProvinceCount; ++i) {
        const ProvinceInfo &row = kProvinceTable[i];
        SCOPED_TRACE(row.latinName);
        EXPECT_EQ(row.index, i);
        // Checkbox ids run consecutively from 2000 in row order.
        EXPECT_EQ(row.checkboxId, 2000 + i);
        std::string utf8;
        // Decoding the whole fixed-size name field, so its full contents must form valid text.
        EXPECT_EQ(GbkText_toUtf8(row.gbkName, sizeof row.gbkName, &utf8), 1);
        EXPECT_EQ(utf8, utf8Names[i]);
    }
    // Spot checks of single fields that the loop above does not cover.
    EXPECT_STREQ(kProvinceTable[4].latinName, "heilongjiang");
    EXPECT_EQ(kProvinceTable[4].width, 40);
    EXPECT_EQ(kProvinceTable[33].x, 444);
    EXPECT_EQ(kProvinceTable[33].y, 308);
}

}  // namespace
