// The database reader against packages made by the package writer: the three header forms, every
// section with its date rule, the program table forms, the province section, and damaged files.
#include "base/Bytes.h"
#include "base/Calendar.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "package/Scramble.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

// Under a sanitizer the heap is the sanitizer's; its runtime tells the bytes in use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVANE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Set when either compiler reports an address or thread sanitizer through __has_feature.
#define TORVANE_SANITIZER_HEAP 1
#endif
#endif
#ifdef TORVANE_SANITIZER_HEAP
// The sanitizer runtime provides this function; declaring it here lets heapInUse ask for the bytes
// allocated now.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

using DatabasePtr = std::unique_ptr<PackageDatabase, decltype(&PackageDatabase_free)>;

constexpr uint32_t kRadarDate = 1700000000;  // 2023-11-14
constexpr uint32_t kVoiceDate = 1710000000;  // 2024-03-09, plus the slot number
constexpr uint32_t kGpsDate = 1720000000;    // 2024-07-03
constexpr uint32_t kGpsAltDate = 1721000000;
constexpr uint32_t kOledDate = 1730000000;
constexpr uint32_t kProvinceDate = 1735689600;  // 2025-01-01 00:00:00
constexpr uint32_t kBoardA = 0x4137324Bu;       // "K27A"
constexpr uint32_t kBoardB = 0x4237324Bu;       // "K27B"

// Four-byte names for the first two province regions; the tests compare them with the reader's
// names byte for byte.
const char kBeijing[] = "\xb1\xb1\xbe\xa9";
const char kShanghai[] = "\xc9\xcf\xba\xa3";

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    // A section dated 0 gives plain deterministic bytes of the requested size; adding 1000 keeps
    // pattern(n, s) off the seed s that the tests pass to PackageWriter_datedSection directly.
    return PackageWriter_datedSection(0, 0, uint32_t(size), seed + 1000);
}

// Takes seconds through the same calendar conversion and date number that the tests apply to the
// reader's dates, so both sides are compared as day numbers such as 20250101.
uint32_t dateNumber(uint32_t seconds) {
    CalendarRecord date{};
    SecondsToCalendar(seconds, &date);
    return Calendar_dateNumber(date);
}

// Plain point records with the given second words; the first and third words tell them apart.
std::vector<uint8_t> records(const std::vector<uint32_t> &keyWords, uint32_t tag) {
    // Records go at a 12-byte stride: tag + i, then the key word, then the bitwise complement of
    // tag + i. For tag 100 and {0x1000, 0x40} this gives (100, 0x1000, ~100) and (101, 0x40,
    // ~101), 24 bytes in all.
    std::vector<uint8_t> bytes(keyWords.size() * kProvinceRecordSize);
    for (size_t i = 0; i < keyWords.size(); ++i) {
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12, tag + uint32_t(i));
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 4, keyWords[i]);
        Bytes_writeU32(bytes.data(), bytes.size(), i * 12 + 8, ~(tag + uint32_t(i)));
    }
    return bytes;
}

// Entry A and entry B set different fields. Some are nonzero values other than 1 (layout502 7,
// altVoice 0x100, oled 2), and the tests expect the reader to report each of them as 1. oldForm
// asks the writer for the older table layout.
std::vector<uint8_t> programTable(bool oldForm) {
    ProgramTableInput a;
    a.boardId = kBoardA;
    a.payload = pattern(3000, 11);
    a.serverDataSize = 0x10000;
    a.voiceVariant = 1;
    a.programVersion = 0x0203;
    a.layout502 = 7;
    a.altGps = 1;
    a.trackSize = 0x20000;
    a.extendedBlock = 1;
    ProgramTableInput b;
    b.boardId = kBoardB;
    b.payload = pattern(500, 12);
    b.programVersion = 0x0301;
    b.altVoice = 0x100;
    b.fixedLayout = 1;
    b.oled = 2;
    ProgramTableOptions options;
    options.oldForm = oldForm;
    std::vector<uint8_t> section;
    // EXPECT rather than ASSERT because the helper returns a value.
    EXPECT_EQ(PackageWriter_buildProgramTable({a, b}, options, &section), 1);
    return section;
}

std::vector<uint8_t> provinceSection() {
    std::vector<uint8_t> section;
    // Three regions: two and three records, the latter with a key word that has its top bit set,
    // and a third region whose name fills 50 bytes and which has no records.
    EXPECT_EQ(PackageWriter_buildProvinceSection(kProvinceDate,
                                                 {{kBeijing, records({0x1000, 0x40}, 100)},
                                                  {kShanghai, records({0x80, 0x2000, 0x80000040}, 200)},
                                                  {std::string(50, 'x'), records({}, 0)}},
                                                 &section),
              1);
    return section;
}

// A current-form package with every section, some placed out of slot order.
PackageWriter fullWriter() {
    PackageWriter w;
    PackageWriter_setClient(&w, "TQA package client block");
    w.formatVersion = 5;
    w.sections[PACKAGE_SLOT_BOOT].bytes = pattern(1000, 1);
    // Boot and OLED get fixed file offsets while the other sections take the writer's own
    // placement, so the reader cannot rely on slot order.
    w.sections[PACKAGE_SLOT_BOOT].offset = 400000;
    w.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes = programTable(false);
    w.sections[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(kRadarDate, 0, 2000, 3);
    w.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kGpsDate, 4096 + 12, 4);
    w.sections[PACKAGE_SLOT_GPS_ALT].bytes = PackageWriter_scrambledSection(kGpsAltDate, 700, 5);
    w.sections[PACKAGE_SLOT_OLED].bytes = PackageWriter_scrambledSection(kOledDate, 300, 6);
    w.sections[PACKAGE_SLOT_OLED].offset = 300000;
    w.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = pattern(777, 7);
    w.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes = provinceSection();
    // Each voice slot gets its own date, kVoiceDate plus the slot number, and its own length, 1500
    // plus the slot number, so swapped slots would not compare equal.
    for (int slot : {PACKAGE_SLOT_VOICE_STD0, PACKAGE_SLOT_VOICE_STD1, PACKAGE_SLOT_VOICE_PROV0,
                     PACKAGE_SLOT_VOICE_PROV1, PACKAGE_SLOT_VOICE_ALT0, PACKAGE_SLOT_VOICE_ALT1}) {
        w.sections[slot].bytes = PackageWriter_datedSection(kVoiceDate + uint32_t(slot), 1, 1500 + uint32_t(slot),
                                                            slot);
    }
    return w;
}

// Unscrambles the header at the end of image, lets patch change it, then restores checksum and scrambling.
void patchHeader(std::vector<uint8_t> *image, uint32_t form, const std::function<void(uint8_t *)> &patch) {
    // The header is the image's last form bytes; the form number is also the header's length in
    // bytes (520, 320 or 304).
    uint8_t *header = image->data() + image->size() - form;
    // Scramble_xorKey is applied once to unscramble and once more to scramble again, so the test
    // relies on a second call undoing the first.
    Scramble_xorKey(form, header);
    patch(header);
    // The checksum is the sum of the first form - 4 bytes, stored in the last word; recomputing it
    // after the patch keeps the change from failing the checksum check.
    Bytes_writeU32(header, form, form - 4, Bytes_sum(header, form - 4));
    Scramble_xorKey(form, header);
}

// Ties a writer slot to its PackageDatabase member through a pointer to member, with the date and
// the decodedHead value the reader must give that section.
struct PlainSlot {
    int slot;
    PackageSection PackageDatabase::*member;
    uint32_t date;  // 0: the section carries no date
    int32_t decodedHead;
};

// Eleven sections compared the same way; boot, the program table and the province section are
// checked apart. decodedHead is 1 for exactly the three that fullWriter builds with
// PackageWriter_scrambledSection.
const PlainSlot kPlainSlots[] = {
    {PACKAGE_SLOT_RADAR_MUTE, &PackageDatabase::radarMute, kRadarDate, 0},
    {PACKAGE_SLOT_GPS_MAIN, &PackageDatabase::gpsMain, kGpsDate, 1},
    {PACKAGE_SLOT_VOICE_STD0, &PackageDatabase::voiceStd0, kVoiceDate + PACKAGE_SLOT_VOICE_STD0, 0},
    {PACKAGE_SLOT_VOICE_STD1, &PackageDatabase::voiceStd1, kVoiceDate + PACKAGE_SLOT_VOICE_STD1, 0},
    {PACKAGE_SLOT_UPDATE_TOOL, &PackageDatabase::updateTool, 0, 0},
    {PACKAGE_SLOT_OLED, &PackageDatabase::oled, kOledDate, 1},
    {PACKAGE_SLOT_VOICE_PROV0, &PackageDatabase::voiceProv0, kVoiceDate + PACKAGE_SLOT_VOICE_PROV0, 0},
    {PACKAGE_SLOT_VOICE_PROV1, &PackageDatabase::voiceProv1, kVoiceDate + PACKAGE_SLOT_VOICE_PROV1, 0},
    {PACKAGE_SLOT_VOICE_ALT0, &PackageDatabase::voiceAlt0, kVoiceDate + PACKAGE_SLOT_VOICE_ALT0, 0},
    {PACKAGE_SLOT_VOICE_ALT1, &PackageDatabase::voiceAlt1, kVoiceDate + PACKAGE_SLOT_VOICE_ALT1, 0},
    {PACKAGE_SLOT_GPS_ALT, &PackageDatabase::gpsAlt, kGpsAltDate, 1},
};

// Bytes the process holds on its heap now.
size_t heapInUse() {
#ifdef TORVANE_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // In glibc, uordblks counts bytes in use from the arenas and hblkhd the bytes in mmapped
    // blocks; adding both keeps large allocations in the count.
    return info.uordblks + info.hblkhd;
#endif
}

std::vector<uint8_t> payloadOf(const uint8_t *payload, uint32_t size) {
    // A null payload becomes an empty vector whatever the size, so an absent section compares
    // equal to empty writer bytes.
    return payload == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(payload, payload + size);
}

class PackageDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("dkv");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string writeImage(const std::vector<uint8_t> &image) {
        // Every image goes to the same package.dkv, and each call truncates it.
        const std::string path = (folder_ / "package.dkv").string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        return path;
    }

    static std::vector<uint8_t> build(const PackageWriter &writer) {
        std::vector<uint8_t> image;
        EXPECT_EQ(PackageWriter_build(&writer, &image), 1);
        return image;
    }

    DatabasePtr loadImage(const std::vector<uint8_t> &image) {
        // Goes through a real file, so the file reader is the one under test; the pointer is null
        // when the load is rejected, and PackageDatabase_free releases it otherwise.
        return DatabasePtr(PackageDatabase_load(writeImage(image).c_str()), &PackageDatabase_free);
    }

    DatabasePtr load(const PackageWriter &writer) { return loadImage(build(writer)); }

    fs::path folder_;
};

TEST_F(PackageDatabaseTest, LoadsEverySectionOfTheCurrentForm) {
    const PackageWriter writer = fullWriter();
    const std::string path = (folder_ / "written.dkv").string();
    // Writes through PackageWriter_writeFile rather than build, so the writer's own file output is
    // the one loaded.
    ASSERT_EQ(PackageWriter_writeFile(&writer, path.c_str()), 1);
    DatabasePtr db(PackageDatabase_load(path.c_str()), &PackageDatabase_free);
    ASSERT_NE(db, nullptr);

    // fullWriter sets no header form, so the package has the 520-byte form.
    EXPECT_EQ(db->headerForm, 520);
    EXPECT_EQ(db->formatVersion, 5u);
    EXPECT_EQ(0, memcmp(db->client, writer.client, kPackageClientSize));
    EXPECT_EQ(payloadOf(db->boot.payload, db->boot.size), writer.sections[PACKAGE_SLOT_BOOT].bytes);
    EXPECT_EQ(db->boot.scrambled, 1);
    EXPECT_EQ(db->boot.writeOption, 0);
    for (const PlainSlot &s : kPlainSlots) {
        SCOPED_TRACE(s.slot);
        const PackageSection &section = db.get()->*s.member;
        EXPECT_EQ(payloadOf(section.payload, section.size), writer.sections[s.slot].bytes);
        // A section built with no date must read back with date number 0.
        EXPECT_EQ(Calendar_dateNumber(section.date), s.date == 0 ? 0u : dateNumber(s.date));
        EXPECT_EQ(section.decodedHead, s.decodedHead);
    }
    // The gps payload stays scrambled in memory; only the copy of its head was decoded.
    EXPECT_NE(Bytes_u32(db->gpsMain.payload, db->gpsMain.size, 0), kGpsDate);
    CalendarRecord radar{};
    SecondsToCalendar(kRadarDate, &radar);
    // The hour and second must match too, so the reader keeps the time of day as well as the day.
    EXPECT_EQ(db->radarMute.date.hour, radar.hour);
    EXPECT_EQ(db->radarMute.date.second, radar.second);

    const ProgramTable &table = db->programTable;
    EXPECT_EQ(payloadOf(table.raw, table.size), writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes);
    // The current-form table carries the sub-header, unlike the old form tested further down.
    EXPECT_EQ(table.hasSubHeader, 1);
    ASSERT_EQ(table.entryCount, 2u);
    const ProgramEntry &a = table.entries[0];
    EXPECT_EQ(a.boardId, kBoardA);
    EXPECT_EQ(payloadOf(a.payload, a.payloadSize), pattern(3000, 11));
    EXPECT_EQ(a.serverDataSize, 0x10000u);
    EXPECT_EQ(a.programVersion, 0x0203u);
    EXPECT_EQ(a.trackSize, 0x20000u);
    EXPECT_EQ(a.scrambled, 1);
    // The order is voiceVariant, layout502, extendedBlock, altVoice, altGps, oled, fixedLayout;
    // A's 7 in layout502 reads as 1.
    EXPECT_EQ((std::vector<int32_t>{a.voiceVariant, a.layout502, a.extendedBlock, a.altVoice, a.altGps, a.oled,
                                    a.fixedLayout}),
              (std::vector<int32_t>{1, 1, 1, 0, 1, 0, 0}));
    const ProgramEntry &b = table.entries[1];
    EXPECT_EQ(b.boardId, kBoardB);
    EXPECT_EQ(payloadOf(b.payload, b.payloadSize), pattern(500, 12));
    // B's altVoice of 0x100 and oled of 2 read as 1, and the fields B left unset read as 0.
    EXPECT_EQ((std::vector<int32_t>{b.voiceVariant, b.layout502, b.extendedBlock, b.altVoice, b.altGps, b.oled,
                                    b.fixedLayout}),
              (std::vector<int32_t>{0, 0, 0, 1, 0, 1, 1}));

    const ProvinceData &province = db->province;
    EXPECT_EQ(payloadOf(province.raw, province.size), writer.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes);
    // storedDate keeps the seconds as written, while date holds the calendar form of the same
    // value.
    EXPECT_EQ(province.storedDate, kProvinceDate);
    EXPECT_EQ(Calendar_dateNumber(province.date), 20250101u);
    EXPECT_EQ(province.mergedFlag, 0);
    ASSERT_EQ(province.regionCount, 3u);
    EXPECT_STREQ(province.regions[0].name, kBeijing);
    // 24 bytes are the two 12-byte records of the first region.
    EXPECT_EQ(payloadOf(province.regions[0].records, 24), records({0x1000, 0x40}, 100));
    EXPECT_STREQ(province.regions[1].name, kShanghai);
    // 36 bytes are the three records of the second region.
    EXPECT_EQ(payloadOf(province.regions[1].records, 36), records({0x80, 0x2000, 0x80000040}, 200));
    // A name filling all 50 bytes is still terminated; a region without records has no buffer.
    EXPECT_EQ(std::string(province.regions[2].name), std::string(50, 'x'));
    EXPECT_EQ(province.regions[2].recordCount, 0u);
    EXPECT_EQ(province.regions[2].records, nullptr);
}

// Headers put together byte by byte from the file format's own offsets, with no help from the package
// writer: a mistake shared by the writer and the reader cannot pass here.
TEST_F(PackageDatabaseTest, HeadersBuiltByHandFromTheFormatAreRead) {
    using Member = PackageSection PackageDatabase::*;
    struct Pair {
        // Offset of the section's file offset in the header; the section's size follows at at + 4.
        uint32_t at;    // offset of the section's file offset in the header; its size follows at + 4
        Member member;  // null: the boot image
        // True for the pairs the 320-byte form carries.
        bool classic;   // one of the five pairs the 320-byte form carries
    };
    // Pairs are 8 bytes apart, from 264 to 368; header offsets missing from this table stay zero.
    const Pair pairs[] = {
        {264, nullptr, true},
        {280, &PackageDatabase::radarMute, true},
        {288, &PackageDatabase::voiceStd0, true},
        {296, &PackageDatabase::gpsMain, true},
        {304, &PackageDatabase::updateTool, false},
        {312, &PackageDatabase::voiceStd1, false},
        {328, &PackageDatabase::voiceProv0, false},
        {336, &PackageDatabase::voiceProv1, false},
        {344, &PackageDatabase::voiceAlt0, false},
        {352, &PackageDatabase::voiceAlt1, false},
        {360, &PackageDatabase::gpsAlt, false},
        {368, &PackageDatabase::oled, false},
    };
    // Little-endian: byte i takes bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12.
    const auto putU32 = [](std::vector<uint8_t> *bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            (*bytes)[at + i] = uint8_t(value >> (8 * i));
        }
    };
    for (const uint32_t form : {520u, 320u}) {
        SCOPED_TRACE(form);
        // Sections first, each of its own length and bytes, then the header as the file's last bytes.
        std::vector<uint8_t> file;
        std::vector<uint8_t> header(form, 0);
        std::vector<std::vector<uint8_t>> payloads;
        for (size_t i = 0; i < std::size(pairs); ++i) {
            // Sizes of 300 + 37i and contents of (i*31 + b*7 + 1) mod 256 make each section
            // differ, so a mix-up of offsets or sizes shows.
            std::vector<uint8_t> payload(300 + 37 * i);
            for (size_t b = 0; b < payload.size(); ++b) {
                payload[b] = uint8_t(i * 31 + b * 7 + 1);
            }
            // The 320-byte form gets offsets only for its classic pairs; its other sections stay
            // in the file with no header entry.
            if (form == 520 || pairs[i].classic) {
                // Each section starts where the previous one ended: the first 300 bytes at 0, the
                // next 337 at 300.
                putU32(&header, pairs[i].at, uint32_t(file.size()));
                putU32(&header, pairs[i].at + 4, uint32_t(payload.size()));
            }
            file.insert(file.end(), payload.begin(), payload.end());
            payloads.push_back(payload);
        }
        const uint32_t sumEnd = form - 4;  // the checksum is the last word and sums what comes before it
        // The first word holds form - 4, that is 516 or 316.
        putU32(&header, 0, sumEnd);
        // Only the 520 form writes a format version at 4 and the word 0x12345678 at 512; the 320
        // form writes neither and still reads as version 3.
        if (form == 520) {
            putU32(&header, 4, 5);
            putU32(&header, 512, 0x12345678);
        }
        // The client text goes at offset 8 and the rest of the header stays zero, so the client
        // reads back as a terminated string.
        std::memcpy(header.data() + 8, "TQA by hand", 11);
        uint32_t sum = 0;
        // A byte sum held in 32 bits, the same rule patchHeader uses through Bytes_sum.
        for (uint32_t b = 0; b < sumEnd; ++b) {
            sum += header[b];
        }
        putU32(&header, sumEnd, sum);
        // The whole header is scrambled before it goes to the end of the file.
        Scramble_xorKey(uint32_t(header.size()), header.data());
        file.insert(file.end(), header.begin(), header.end());

        const DatabasePtr db = loadImage(file);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->headerForm, int32_t(form));
        EXPECT_EQ(db->formatVersion, form == 520 ? 5u : 3u);
        EXPECT_STREQ(reinterpret_cast<const char *>(db->client), "TQA by hand");
        for (size_t i = 0; i < std::size(pairs); ++i) {
            SCOPED_TRACE(pairs[i].at);
            const bool present = form == 520 || pairs[i].classic;
            const uint8_t *payload = pairs[i].member ? (db.get()->*pairs[i].member).payload : db->boot.payload;
            const uint32_t size = pairs[i].member ? (db.get()->*pairs[i].member).size : db->boot.size;
            // Pairs the 320 form does not carry must read as size 0.
            ASSERT_EQ(size, present ? payloads[i].size() : 0u);
            if (present) {
                EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), payloads[i]);
            }
        }

        // One count off in the stored checksum and no form matches.
        Scramble_xorKey(uint32_t(form), file.data() + file.size() - form);
        file[file.size() - 4] ^= 1;
        Scramble_xorKey(uint32_t(form), file.data() + file.size() - form);
        EXPECT_EQ(loadImage(file), nullptr);
    }
}

TEST_F(PackageDatabaseTest, OlderFormsCarryTheClientAndFiveClassicSections) {
    // The two older forms, each holding only the classic sections.
    for (int form : {320, 304}) {
        SCOPED_TRACE(form);
        PackageWriter writer;
        writer.headerForm = form;
        PackageWriter_setClient(&writer, "TQA older header");
        const PackageWriter full = fullWriter();
        // Copies the first kPackageClassicSlots sections from the full writer, program table
        // included.
        for (int slot = 0; slot < kPackageClassicSlots; ++slot) {
            writer.sections[slot] = full.sections[slot];
        }
        std::vector<uint8_t> image = build(writer);
        // Bytes the older forms leave unused must not become a format version or an update-tool section.
        patchHeader(&image, uint32_t(form), [form](uint8_t *header) {
            if (form == 320) {
                Bytes_writeU32(header, 320, 4, 9);
                Bytes_writeU32(header, 320, 304, 0);
                Bytes_writeU32(header, 320, 308, 100);
            }
        });
        DatabasePtr db = loadImage(image);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->headerForm, form);
        // The stored 9 is ignored: the 320 form always reads as version 3 and the 304 form as
        // version 1.
        EXPECT_EQ(db->formatVersion, form == 320 ? 3u : 1u);
        EXPECT_EQ(0, memcmp(db->client, writer.client, kPackageClientSize));
        EXPECT_EQ(payloadOf(db->boot.payload, db->boot.size), writer.sections[PACKAGE_SLOT_BOOT].bytes);
        // The older forms still carry the program table, with both entries.
        EXPECT_EQ(db->programTable.entryCount, 2u);
        EXPECT_EQ(Calendar_dateNumber(db->radarMute.date), dateNumber(kRadarDate));
        EXPECT_EQ(Calendar_dateNumber(db->gpsMain.date), dateNumber(kGpsDate));
        EXPECT_EQ(payloadOf(db->voiceStd0.payload, db->voiceStd0.size), writer.sections[PACKAGE_SLOT_VOICE_STD0].bytes);
        EXPECT_EQ(db->updateTool.payload, nullptr);
        EXPECT_EQ(db->updateTool.size, 0u);
    }
}

TEST_F(PackageDatabaseTest, VariantOneVoiceNeedsFormatVersionFive) {
    // Version 4 must drop the three second-slot voice sections, while version 5 keeps them.
    for (uint32_t version : {4u, 5u}) {
        SCOPED_TRACE(version);
        PackageWriter writer = fullWriter();
        writer.formatVersion = version;
        DatabasePtr db = load(writer);
        ASSERT_NE(db, nullptr);
        for (const PackageSection *section : {&db->voiceStd1, &db->voiceProv1, &db->voiceAlt1}) {
            EXPECT_EQ(section->size != 0, version >= 5);
            EXPECT_EQ(section->payload != nullptr, version >= 5);
        }
        // The first-slot voice section and the alternate gps section load under both versions.
        EXPECT_NE(db->voiceProv0.payload, nullptr);
        EXPECT_NE(db->gpsAlt.payload, nullptr);
    }
}

TEST_F(PackageDatabaseTest, HeadersThatFailTheirChecksAreRejected) {
    struct Case {
        const char *name;
        std::function<void(PackageWriter *)> change;
        bool loads;
    };
    // Declared sizes over the limits are rejected by the header checks, while sizes at a limit
    // load even when they reach past the file: 0x8000 for boot in the 520 form, and 0x522000 for
    // gps in the 320 form.
    const Case cases[] = {
        {"valid", [](PackageWriter *) {}, true},
        {"wrong checksum", [](PackageWriter *w) { w->checksumAdjust = 1; }, false},
        {"wrong magic", [](PackageWriter *w) { w->magic = 0x12345679; }, false},
        {"wrong length", [](PackageWriter *w) { w->lengthField = 520; }, false},
        {"boot of 32768", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_BOOT].declaredSize = 0x8000; }, true},
        {"boot of 32769", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_BOOT].declaredSize = 0x8001; }, false},
        {"320: gps at its limit",
         [](PackageWriter *w) {
             w->headerForm = 320;
             w->sections[PACKAGE_SLOT_GPS_MAIN].declaredSize = 0x522000;
         },
         true},
        {"320: gps over its limit",
         [](PackageWriter *w) {
             w->headerForm = 320;
             w->sections[PACKAGE_SLOT_GPS_MAIN].declaredSize = 0x522001;
         },
         false},
        {"320: radar mute over its limit",
         [](PackageWriter *w) {
             w->headerForm = 320;
             w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 0xC8001;
         },
         false},
        {"304: voice over its limit",
         [](PackageWriter *w) {
             w->headerForm = 304;
             w->sections[PACKAGE_SLOT_VOICE_STD0].declaredSize = 0x200001;
         },
         false},
        {"304: boot over its limit",
         [](PackageWriter *w) {
             w->headerForm = 304;
             w->sections[PACKAGE_SLOT_BOOT].declaredSize = 0x8001;
         },
         false},
        {"304: wrong checksum",
         [](PackageWriter *w) {
             w->headerForm = 304;
             w->checksumAdjust = 0x100;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageWriter writer;
        // Each case starts from a minimal writer with a 300-byte boot section and a 400-byte
        // scrambled gps section, then applies its change.
        writer.sections[PACKAGE_SLOT_BOOT].bytes = pattern(300, 1);
        writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kGpsDate, 400, 2);
        c.change(&writer);
        DatabasePtr db = load(writer);
        EXPECT_EQ(db != nullptr, c.loads);
    }
}

TEST_F(PackageDatabaseTest, FilesThatCannotHoldAHeaderGiveNull) {
    // A valid 304-byte header in a file of 504 bytes: shorter than 520, so rejected.
    PackageWriter writer;
    writer.headerForm = 304;
    writer.sections[PACKAGE_SLOT_BOOT].bytes = pattern(200, 1);
    std::vector<uint8_t> image = build(writer);
    // 504 bytes are the 200-byte boot section plus the 304-byte header.
    ASSERT_EQ(image.size(), 504u);
    EXPECT_EQ(loadImage(image), nullptr);
    // 216 boot bytes make the file 520 bytes, the smallest size that loads here.
    writer.sections[PACKAGE_SLOT_BOOT].bytes = pattern(216, 1);
    EXPECT_NE(load(writer), nullptr);

    EXPECT_EQ(loadImage({}), nullptr);
    // 4096 zero bytes hold no header that passes its checks.
    EXPECT_EQ(loadImage(std::vector<uint8_t>(4096, 0)), nullptr);
    EXPECT_EQ(PackageDatabase_load((folder_ / "missing.dkv").string().c_str()), nullptr);
    EXPECT_EQ(PackageDatabase_load(nullptr), nullptr);
    // Freeing null must be accepted.
    PackageDatabase_free(nullptr);
}

TEST_F(PackageDatabaseTest, DatesComeFromTheirOwnPlaceInEachSection) {
    PackageWriter writer;
    // A gps section of 100 bytes: its date comes from a 256-byte zero-padded copy decoded from a reset.
    writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(kGpsDate, 100, 1);
    // A 2-byte radar-mute section holds no date word: date zero, payload kept.
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].bytes = {0xAB, 0xCD};
    // A dated section of only 8 bytes still yields its date.
    writer.sections[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(kVoiceDate, 1, 8, 2);
    writer.sections[PACKAGE_SLOT_OLED].bytes = PackageWriter_scrambledSection(kOledDate, 256, 3);
    // Only four sections are set; everything else stays empty in the writer.
    DatabasePtr db = load(writer);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Calendar_dateNumber(db->gpsMain.date), dateNumber(kGpsDate));
    EXPECT_EQ(db->gpsMain.size, 100u);
    EXPECT_EQ(db->radarMute.size, 2u);
    EXPECT_EQ(Calendar_dateNumber(db->radarMute.date), 0u);
    EXPECT_EQ(Calendar_dateNumber(db->voiceStd0.date), dateNumber(kVoiceDate));
    EXPECT_EQ(Calendar_dateNumber(db->oled.date), dateNumber(kOledDate));
    // The client block of a package whose writer left it empty is the header's, zeros included.
    EXPECT_EQ(db->client[0], 0);
}

TEST_F(PackageDatabaseTest, ProgramTableFormsAndProgramLookup) {
    PackageWriter writer = fullWriter();
    // Same package, but with the old-form program table.
    writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes = programTable(true);
    DatabasePtr old = load(writer);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->programTable.hasSubHeader, 0);
    ASSERT_EQ(old->programTable.entryCount, 2u);
    const ProgramEntry &a = old->programTable.entries[0];
    EXPECT_EQ(a.boardId, kBoardA);
    EXPECT_EQ(payloadOf(a.payload, a.payloadSize), pattern(3000, 11));
    // The old form carries only board, payload offset and size: the rest reads as 0.
    EXPECT_EQ(a.programVersion, 0u);
    EXPECT_EQ(a.voiceVariant, 0);
    EXPECT_EQ(a.extendedBlock, 0);
    // Entries still read as scrambled in the old form.
    EXPECT_EQ(a.scrambled, 1);

    // Lookup returns a pointer into the table's own entries; an unknown board or a null database
    // gives null.
    EXPECT_EQ(PackageDatabase_findProgram(old.get(), kBoardB), &old->programTable.entries[1]);
    EXPECT_EQ(PackageDatabase_findProgram(old.get(), kBoardA), &old->programTable.entries[0]);
    EXPECT_EQ(PackageDatabase_findProgram(old.get(), 0x12345678), nullptr);
    EXPECT_EQ(PackageDatabase_findProgram(nullptr, kBoardA), nullptr);

    // A sub-header with a wrong checksum makes the table old-form: its count is the u32 at offset 0.
    ProgramTableInput only;
    only.boardId = kBoardA;
    only.payload = pattern(64, 3);
    ProgramTableOptions badSum;
    badSum.subHeaderChecksumAdjust = 1;
    // The entry list is rebuilt into the writer's program-table bytes with a sub-header checksum
    // one off.
    ASSERT_EQ(PackageWriter_buildProgramTable({only}, badSum, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes), 1);
    DatabasePtr fallback = load(writer);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->programTable.hasSubHeader, 0);
    // Read as the old form, the count word at offset 0 of these bytes is 0, so the table has no
    // entries.
    EXPECT_EQ(fallback->programTable.entryCount, 0u);
    EXPECT_EQ(PackageDatabase_findProgram(fallback.get(), kBoardA), nullptr);

    // One entry is the program for any board.
    ASSERT_EQ(PackageWriter_buildProgramTable({only}, {}, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes), 1);
    DatabasePtr single = load(writer);
    ASSERT_NE(single, nullptr);
    // With a single entry, any board id finds it.
    EXPECT_EQ(PackageDatabase_findProgram(single.get(), 0xDEADBEEF), &single->programTable.entries[0]);
}

// Damaged files: each case names what must be absent afterwards; nothing may crash or read outside
// the file, and no section may hold bytes that are not the file's.
TEST_F(PackageDatabaseTest, DamagedFilesGiveAbsentSectionsAndNeverCrash) {
    const PackageWriter good = fullWriter();
    // Size of the intact province section, used for the cut-by-one case.
    const uint32_t provinceSize = uint32_t(good.sections[PACKAGE_SLOT_PROVINCE_GPS].bytes.size());

    // Makes a change that replaces the program table with one built from these entries and
    // options.
    auto withTable = [](const ProgramTableOptions &options, std::vector<ProgramTableInput> entries) {
        return [options, entries](PackageWriter *w) {
            ASSERT_EQ(PackageWriter_buildProgramTable(entries, options, &w->sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes),
                      1);
        };
    };
    // Makes a change that overwrites one 32-bit word of the province section. The offsets the
    // cases use: region count at 4, then per region a 54-byte entry whose record count follows its
    // 50-byte name, so 8 + 50 is the first region's count and 8 + 54 + 50 the second's.
    auto patchProvince = [](size_t at, uint32_t value) {
        return [at, value](PackageWriter *w) {
            std::vector<uint8_t> &bytes = w->sections[PACKAGE_SLOT_PROVINCE_GPS].bytes;
            ASSERT_TRUE(Bytes_writeU32(bytes.data(), bytes.size(), at, value));
        };
    };
    ProgramTableInput entry;
    entry.boardId = kBoardA;
    entry.payload = pattern(100, 5);
    ProgramTableOptions hugeCount;
    hugeCount.entryCount = 0xFFFFFFFFu;
    ProgramTableOptions oldHugeCount;
    oldHugeCount.oldForm = true;
    oldHugeCount.entryCount = 0x40000000u;
    ProgramTableInput pastEnd = entry;
    pastEnd.payload.clear();
    // An offset of 0x10000000 lies beyond the end of any file built here.
    pastEnd.payloadOffset = 0x10000000u;
    pastEnd.declaredPayloadSize = 100;
    ProgramTableInput wrapping = pastEnd;
    // 0xFFFFFFF0 + 0x100 is 0x1000000F0, which wraps to 0xF0 in 32 bits and would look in bounds
    // if added without overflow checking.
    wrapping.payloadOffset = 0xFFFFFFF0u;
    wrapping.declaredPayloadSize = 0x100;

    // What the damage must leave absent: every section from radar on, the whole program table, a
    // zeroed program entry, only the province section, or only the damaged section.
    enum Expect { RADAR_AND_LATER_ABSENT, PROGRAM_TABLE_ABSENT, PROGRAM_ENTRY_ZERO, PROVINCE_ABSENT, ONLY_ITSELF };
    struct Case {
        const char *name;
        std::function<void(PackageWriter *)> change;
        Expect expect;
    };
    const Case cases[] = {
        {"radar offset past the end",
         [](PackageWriter *w) {
             w->sections[PACKAGE_SLOT_RADAR_MUTE].bytes.clear();
             w->sections[PACKAGE_SLOT_RADAR_MUTE].offset = 0x7FFFFFF0u;
             w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 64;
         },
         RADAR_AND_LATER_ABSENT},
        {"radar offset and size overflow 32 bits",
         [](PackageWriter *w) {
             w->sections[PACKAGE_SLOT_RADAR_MUTE].bytes.clear();
             w->sections[PACKAGE_SLOT_RADAR_MUTE].offset = 0xFFFFFF00u;
             w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 0x200;
         },
         RADAR_AND_LATER_ABSENT},
        {"radar size of 4 GiB",
         [](PackageWriter *w) { w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 0xFFFFFFFFu; },
         RADAR_AND_LATER_ABSENT},
        {"radar one byte past the end",
         [](PackageWriter *w) {
             w->sections[PACKAGE_SLOT_RADAR_MUTE].bytes.clear();
             w->sections[PACKAGE_SLOT_RADAR_MUTE].offset = 0;
             w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 1;
             // A first build finds the file length; the offset and size live only in the header,
             // so moving the section keeps that length.
             const uint32_t length = uint32_t(build(*w).size());
             w->sections[PACKAGE_SLOT_RADAR_MUTE].offset = length - 100;
             // The section starts 100 bytes before the end and claims 101, one byte past it.
             w->sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 101;
         },
         RADAR_AND_LATER_ABSENT},
        {"program table entry count of 2^32 - 1", withTable(hugeCount, {entry}), PROGRAM_TABLE_ABSENT},
        {"old program table entry count of 2^30", withTable(oldHugeCount, {entry}), PROGRAM_TABLE_ABSENT},
        {"program table of 2 bytes",
         [](PackageWriter *w) {
             w->sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes = {1, 0};
         },
         PROGRAM_TABLE_ABSENT},
        {"program payload past the end of the file", withTable({}, {pastEnd}), PROGRAM_ENTRY_ZERO},
        {"program payload offset and size overflow 32 bits", withTable({}, {wrapping}), PROGRAM_ENTRY_ZERO},
        {"province region count of 0", patchProvince(4, 0), PROVINCE_ABSENT},
        {"province region count of 2^31", patchProvince(4, 0x80000000u), PROVINCE_ABSENT},
        {"province region count one too many", patchProvince(4, 4), PROVINCE_ABSENT},
        {"province record count of 2^32 - 1", patchProvince(8 + 50, 0xFFFFFFFFu), PROVINCE_ABSENT},
        {"province records one past the section", patchProvince(8 + 54 + 50, 4), PROVINCE_ABSENT},
        {"province section of 6 bytes",
         [](PackageWriter *w) { w->sections[PACKAGE_SLOT_PROVINCE_GPS].declaredSize = 6; }, PROVINCE_ABSENT},
        {"province section cut before its last record",
         [provinceSize](PackageWriter *w) { w->sections[PACKAGE_SLOT_PROVINCE_GPS].declaredSize = provinceSize - 1; },
         PROVINCE_ABSENT},
        {"gps main of 1 byte", [](PackageWriter *w) { w->sections[PACKAGE_SLOT_GPS_MAIN].declaredSize = 1; },
         ONLY_ITSELF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageWriter writer = fullWriter();
        c.change(&writer);
        DatabasePtr db = load(writer);
        ASSERT_NE(db, nullptr);  // a valid header alone makes the load succeed
        // Boot comes before all the damage, so it always loads intact.
        EXPECT_EQ(payloadOf(db->boot.payload, db->boot.size), good.sections[PACKAGE_SLOT_BOOT].bytes);
        const bool tableKept = c.expect != PROGRAM_TABLE_ABSENT;
        EXPECT_EQ(db->programTable.raw != nullptr, tableKept);
        EXPECT_EQ(db->programTable.size != 0, tableKept);
        if (!tableKept) {
            EXPECT_EQ(db->programTable.entries, nullptr);
            EXPECT_EQ(db->programTable.entryCount, 0u);
        }
        // The entry stays in the table but is cleared to zeros instead of pointing outside the
        // file.
        if (c.expect == PROGRAM_ENTRY_ZERO) {
            ASSERT_EQ(db->programTable.entryCount, 1u);
            const ProgramEntry &zero = db->programTable.entries[0];
            EXPECT_EQ(zero.payload, nullptr);
            EXPECT_EQ(zero.payloadSize, 0u);
            EXPECT_EQ(zero.boardId, 0u);
            EXPECT_EQ(zero.scrambled, 0);
        }
        // A read that leaves the file stops every later section; other damage stays local.
        const bool laterKept = c.expect != RADAR_AND_LATER_ABSENT && c.expect != PROGRAM_ENTRY_ZERO;
        for (const PlainSlot &s : kPlainSlots) {
            const PackageSection &section = db.get()->*s.member;
            // The 1-byte gps section is compared apart, below.
            const bool damagedItself = c.expect == ONLY_ITSELF && s.slot == PACKAGE_SLOT_GPS_MAIN;
            if (laterKept && !damagedItself) {
                EXPECT_EQ(payloadOf(section.payload, section.size), writer.sections[s.slot].bytes) << s.slot;
            } else if (!damagedItself) {
                EXPECT_EQ(section.payload, nullptr) << s.slot;
                EXPECT_EQ(section.size, 0u) << s.slot;
            }
        }
        if (c.expect == ONLY_ITSELF) {
            // One stored byte: the date comes from a copy padded with zeros, nothing beyond the payload.
            EXPECT_EQ(payloadOf(db->gpsMain.payload, db->gpsMain.size),
                      std::vector<uint8_t>(1, writer.sections[PACKAGE_SLOT_GPS_MAIN].bytes[0]));
        }
        // The province section also goes when later sections are dropped.
        const bool provinceKept = laterKept && c.expect != PROVINCE_ABSENT;
        EXPECT_EQ(db->province.regionCount != 0, provinceKept);
        EXPECT_EQ(db->province.raw != nullptr, provinceKept);
        EXPECT_EQ(db->province.size != 0, provinceKept);
        if (!provinceKept) {
            EXPECT_EQ(db->province.regions, nullptr);
        }
    }
}

TEST_F(PackageDatabaseTest, SectionEndingExactlyAtTheFileEndLoads) {
    PackageWriter writer = fullWriter();
    // Radar-mute data reaching into the header, up to the file's last byte: still whole inside the file.
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].bytes.clear();
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].offset = 0;
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 1;
    // A first build finds the file length; the header alone holds the radar offset and size, so
    // the length stays the same.
    const uint32_t length = uint32_t(build(writer).size());
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].offset = length - 600;
    // 600 bytes ending exactly at the file's last byte, so they cover the scrambled header too.
    writer.sections[PACKAGE_SLOT_RADAR_MUTE].declaredSize = 600;
    const std::vector<uint8_t> image = build(writer);
    ASSERT_EQ(image.size(), length);
    DatabasePtr db = loadImage(image);
    ASSERT_NE(db, nullptr);
    // The payload is the file's last 600 bytes, header included.
    EXPECT_EQ(payloadOf(db->radarMute.payload, db->radarMute.size),
              std::vector<uint8_t>(image.end() - 600, image.end()));
    // A later section still loads, so no read was taken as leaving the file.
    EXPECT_NE(db->gpsAlt.payload, nullptr);
}

// Many program entries naming the same bytes (here the whole file) share them: the memory a package
// makes the reader take stays a small multiple of the file's size, however many entries point there.
TEST_F(PackageDatabaseTest, EntriesNamingTheSameBytesDoNotMultiplyMemory) {
    constexpr uint32_t kEntries = 500;
    PackageWriter writer;
    writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].offset = 0;
    // 56 KiB of update-tool data gives the file a real size for the memory bound.
    writer.sections[PACKAGE_SLOT_UPDATE_TOOL].bytes = pattern(56 * 1024, 1);
    ProgramTableOptions oldForm;
    oldForm.oldForm = true;
    std::vector<ProgramTableInput> entries(kEntries);
    // Every entry names the same bytes: board A, offset 0, the given size.
    auto buildTable = [&](uint32_t payloadSize) {
        for (ProgramTableInput &entry : entries) {
            entry.boardId = kBoardA;
            entry.payloadOffset = 0;
            entry.declaredPayloadSize = payloadSize;
        }
        ASSERT_EQ(PackageWriter_buildProgramTable(entries, oldForm, &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes),
                  1);
    };
    // The table's length depends only on the entry count, so a build with size 1 finds the file
    // length, and the rebuild with that length as the payload size gives a file of the same
    // length.
    buildTable(1);
    const uint32_t fileSize = uint32_t(build(writer).size());
    buildTable(fileSize);
    const std::vector<uint8_t> image = build(writer);
    ASSERT_EQ(image.size(), fileSize);
    const std::string path = writeImage(image);

    // Heap bytes held are measured around the load alone.
    const size_t before = heapInUse();
    DatabasePtr db(PackageDatabase_load(path.c_str()), &PackageDatabase_free);
    const size_t held = heapInUse() - before;
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->programTable.entryCount, kEntries);
    EXPECT_EQ(
        payloadOf(db->programTable.entries[kEntries - 1].payload, db->programTable.entries[kEntries - 1].payloadSize),
        image);
    // A separate copy for each entry would take about 500 times the file size; the bound allows 4
    // times.
    EXPECT_LE(held, 4 * size_t(fileSize)) << "file of " << fileSize << " bytes";
}

// What is not a regular file is not a package, and the reader never waits for one: a FIFO without a
// writer would block an open for reading forever.
TEST_F(PackageDatabaseTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    const std::string fifo = (folder_ / "package.dkv").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer, a folder and a character device.
    for (const std::string &path : {fifo, folder_.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // Loads on another thread, so a reader blocked in open cannot hang the test.
        auto load = std::async(std::launch::async, [path] { return PackageDatabase_load(path.c_str()); });
        if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the reader waits on " << path;
            // Lets a reader blocked in the open of the FIFO go on, so the test ends.
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                close(writer);
            }
        }
        // Waits for the load to end and takes its result, null expected.
        PackageDatabase *database = load.get();
        EXPECT_EQ(database, nullptr);
        PackageDatabase_free(database);
    }
}

// The reader over a buffer sees what the reader over a file with the same bytes sees.
TEST_F(PackageDatabaseTest, BufferReaderMatchesTheFileReader) {
    PackageWriter older = fullWriter();
    older.headerForm = 320;
    // Clears the sections the 320 form does not carry.
    for (int slot = kPackageClassicSlots; slot < PACKAGE_SLOT_COUNT; ++slot) {
        older.sections[slot] = {};
    }
    PackageWriter oldest = older;
    oldest.headerForm = 304;
    std::vector<uint8_t> cut = build(fullWriter());
    // Dropping the first 1000 bytes keeps the header at the end, but every section offset now
    // points 1000 bytes too far.
    cut.erase(cut.begin(), cut.begin() + 1000);
    const std::vector<std::vector<uint8_t>> images = {build(fullWriter()), build(older), build(oldest), cut,
                                                      std::vector<uint8_t>(519, 0)};
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const DatabasePtr fromFile = loadImage(images[i]);
        const DatabasePtr fromBuffer(PackageDatabase_loadBuffer(images[i].data(), images[i].size()),
                                     &PackageDatabase_free);
        // Both readers reject an image or both accept it.
        ASSERT_EQ(fromFile == nullptr, fromBuffer == nullptr);
        if (fromFile == nullptr) {
            continue;
        }
        EXPECT_EQ(fromBuffer->headerForm, fromFile->headerForm);
        EXPECT_EQ(std::memcmp(fromBuffer->client, fromFile->client, kPackageClientSize), 0);
        EXPECT_EQ(payloadOf(fromBuffer->boot.payload, fromBuffer->boot.size),
                  payloadOf(fromFile->boot.payload, fromFile->boot.size));
        EXPECT_EQ(fromBuffer->programTable.entryCount, fromFile->programTable.entryCount);
        for (const PlainSlot &slot : kPlainSlots) {
            const PackageSection &a = fromBuffer.get()->*slot.member;
            const PackageSection &b = fromFile.get()->*slot.member;
            EXPECT_EQ(payloadOf(a.payload, a.size), payloadOf(b.payload, b.size)) << slot.slot;
            EXPECT_EQ(Calendar_dateNumber(a.date), Calendar_dateNumber(b.date)) << slot.slot;
        }
        EXPECT_EQ(fromBuffer->province.regionCount, fromFile->province.regionCount);
    }
    // A null buffer gives null even with a nonzero size.
    EXPECT_EQ(PackageDatabase_loadBuffer(nullptr, 4096), nullptr);
}

}  // namespace
