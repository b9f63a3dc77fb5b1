// The database file (".dkv") read into memory: a scrambled directory header at the file's end and the
// sections it points to (boot image, program table, voice, radar-mute, gps, province, update-tool,
// oled data and the client block). The reader never writes the file.
#pragma once

#include "base/Calendar.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPackageClientSize = 256;
inline constexpr uint32_t kProvinceNameSize = 50;    // GBK region name as stored, NUL-padded
inline constexpr uint32_t kProvinceRecordSize = 12;  // one point record: three u32 words
inline constexpr int kProvinceCount = 34;            // rows of the province table and selection flags

// Largest package file the tool takes (reader, archive extraction, download): the unit's largest flash
// is 64 MiB, and a package carries besides the sections one unit takes the other voice families and
// gps variants and a program per board, so twice the largest flash is room for any real package.
inline constexpr uint64_t kPackageMaxFileSize = 128ull << 20;

// File layout shared by the reader and the package writer. The directory header, scrambled with the
// package key, is the file's last 520, 320 or 304 bytes.
inline constexpr uint32_t kHeaderSizeCurrent = 520;
inline constexpr uint32_t kHeaderSizeOlder = 320;
inline constexpr uint32_t kHeaderSizeOldest = 304;
inline constexpr uint32_t kHeaderClientOffset = 8;         // 520- and 320-byte forms
inline constexpr uint32_t kHeaderClientOffsetOldest = 4;   // 304-byte form
inline constexpr uint32_t kHeaderPairsOffset = 264;        // offset/size pairs, 520- and 320-byte forms
inline constexpr uint32_t kHeaderPairsOffsetOldest = 260;  // 304-byte form
inline constexpr uint32_t kHeaderMagicOffset = 512;        // 520-byte form
inline constexpr uint32_t kProgramSubHeaderSize = 60;
inline constexpr uint32_t kProgramSubHeaderCountOffset = 12;
inline constexpr uint32_t kProgramSubHeaderSumOffset = 56;  // byte sum of the sub-header's bytes 0..55
inline constexpr uint32_t kProgramEntrySize = 220;
inline constexpr uint32_t kProgramOldEntrySize = 16;
inline constexpr uint32_t kProvinceRegionHeaderSize = kProvinceNameSize + 4;

// Header slots in the order of their offset/size pairs in the 520-byte header (pair i at 264 + 8 i).
// The first five are the ones the 320- and 304-byte forms carry.
enum PackageSlot : int {
    PACKAGE_SLOT_BOOT = 0,
    PACKAGE_SLOT_PROGRAM_TABLE,
    PACKAGE_SLOT_RADAR_MUTE,
    PACKAGE_SLOT_VOICE_STD0,
    PACKAGE_SLOT_GPS_MAIN,
    PACKAGE_SLOT_UPDATE_TOOL,
    PACKAGE_SLOT_VOICE_STD1,
    PACKAGE_SLOT_PROVINCE_GPS,
    PACKAGE_SLOT_VOICE_PROV0,
    PACKAGE_SLOT_VOICE_PROV1,
    PACKAGE_SLOT_VOICE_ALT0,
    PACKAGE_SLOT_VOICE_ALT1,
    PACKAGE_SLOT_GPS_ALT,
    PACKAGE_SLOT_OLED,
    PACKAGE_SLOT_COUNT
};

inline constexpr int kPackageClassicSlots = 5;  // slots an older header form can describe

// Boot image: stored (scrambled) bytes as in the file.
struct BootImage {
    const uint8_t *payload;  // view into the database's file bytes, null when absent
    uint32_t size;           // 0 when absent
    int32_t scrambled;       // 1 once loaded
    int32_t writeOption;     // 0
};

// One plain section: stored payload and the date found inside it.
struct PackageSection {
    CalendarRecord date;     // all zero for sections without a date or when absent
    const uint8_t *payload;  // view into the database's file bytes, null when absent
    uint32_t size;           // 0 when absent
    int32_t decodedHead;     // 1: the date came from an unscrambled copy of the head (gps and oled data)
};

// One program image for one board model (fields in the order the write plan numbers them, 0..13).
struct ProgramEntry {
    uint32_t boardId;        // four ASCII characters compared as one u32
    int32_t voiceVariant;    // 1: voice data variant 1
    const uint8_t *payload;  // program image as stored (scrambled), a view into the database's file
                             // bytes; null when it could not be read
    uint32_t payloadSize;
    uint32_t serverDataSize;  // server-data area size
    uint32_t programVersion;  // goes into the unit's main-setting block
    int32_t scrambled;        // always 1 for a loaded entry
    int32_t layout502;        // "502" flash layout
    int32_t extendedBlock;
    int32_t altVoice;  // alternative voice family
    int32_t altGps;    // alternative gps data
    int32_t oled;
    int32_t fixedLayout;
    uint32_t trackSize;  // track area size
};

struct ProgramTable {
    const uint8_t *raw;    // the whole section, a view into the database's file bytes; null when absent
    uint32_t size;         // section size
    int32_t hasSubHeader;  // 1: current form (60-byte sub-header, 220-byte entries); 0: old form
    uint32_t entryCount;
    ProgramEntry *entries;  // owned array of entryCount entries
};

struct ProvinceRegion {
    char name[kProvinceNameSize + 2];  // the 50 stored GBK bytes and two zero bytes: always terminated
    uint32_t recordCount;
    uint8_t *records;  // owned, recordCount x 12 bytes, unscrambled at load
};

struct ProvinceData {
    CalendarRecord date;  // date of the data; the local time once a selection has been merged
    const uint8_t *raw;   // the whole section, a view into the database's file bytes; null when absent
    uint32_t size;        // section size, 0 when absent
    uint32_t storedDate;  // the section's date as stored (seconds since 1970)
    uint32_t regionCount;
    ProvinceRegion *regions;  // owned array of regionCount regions
    uint8_t *merged;          // owned merged block (8-byte head + records, scrambled), null until merged
    uint32_t mergedSize;
    int32_t mergedFlag;  // 1 once a selection has been applied
};

// A loaded database file; every buffer is owned and freed by PackageDatabase_free. The file's bytes are
// held once: sections, program images and the raw copies are views into them, so entries that name
// the same bytes share them and a package never takes more memory than a small multiple of its size.
struct PackageDatabase {
    int32_t headerForm;      // size of the header form the file carried: 520, 320 or 304
    uint32_t formatVersion;  // from a 520-byte header; 3 for a 320-byte one, 1 for a 304-byte one
    uint8_t client[kPackageClientSize];
    BootImage boot;
    ProgramTable programTable;
    PackageSection radarMute;
    PackageSection gpsMain;
    PackageSection voiceStd0;  // voice data, standard family, variant 0
    PackageSection voiceStd1;  // voice data, standard family, variant 1 (format version 5+)
    PackageSection updateTool;
    PackageSection oled;
    ProvinceData province;
    PackageSection voiceProv0;  // voice data, province family, variant 0
    PackageSection voiceProv1;  // voice data, province family, variant 1 (format version 5+)
    PackageSection voiceAlt0;   // voice data, alternative family, variant 0
    PackageSection voiceAlt1;   // voice data, alternative family, variant 1 (format version 5+)
    PackageSection gpsAlt;      // gps data, alternative
    uint8_t *fileBytes;         // owned: the whole file as read
    uint32_t fileSize;
};

// Reads the database file at path: a new database (free with PackageDatabase_free), or null when the
// file cannot be opened, is not a regular file (a FIFO or a device is never read), is shorter than 520
// bytes or larger than kPackageMaxFileSize, cannot be read whole or carries no valid header. A section
// that cannot be read whole is absent; a section running past the end of the file also makes every
// later one absent. Memory taken: the file's size once, plus the parsed program entries and province
// records (each bounded by the size of its section).
PackageDatabase *PackageDatabase_load(const char *path);

// The same reader over size bytes at data (not kept: the database holds its own copy), as if they were
// the file's contents: null for null data and under the same conditions as PackageDatabase_load.
PackageDatabase *PackageDatabase_loadBuffer(const uint8_t *data, size_t size);

// Frees every owned buffer and the database itself. Null is ignored.
void PackageDatabase_free(PackageDatabase *database);

// The program entry to write for board id: the only entry of a one-entry table whatever the id,
// otherwise the first entry with that board id. Null for no database, no entries or no match.
const ProgramEntry *PackageDatabase_findProgram(const PackageDatabase *database, uint32_t boardId);

// Merges the point records of the chosen provinces (flags in province-table order, non-zero = chosen)
// into one sorted, scrambled block with an 8-byte head (stored date, record count); replaces an earlier
// merged block and sets the province date to the local time. 1 on success, 0 when memory runs out or
// the database or flags are null (no merged block then).
[[nodiscard]] int PackageDatabase_selectProvinces(PackageDatabase *database, const int32_t flags[kProvinceCount]);
