#include "package/PackageDatabase.h"

#include "base/Bytes.h"
#include "base/FileStream.h"
#include "package/Scramble.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr uint32_t kClassicPairsSize = 40;  // boot, program table, radar mute, voice std 0, gps main

constexpr uint32_t kBootLimit = 0x8000;
constexpr uint32_t kRadarMuteLimit = 0xC8000;
constexpr uint32_t kVoiceLimit = 0x200000;
constexpr uint32_t kGpsLimit = 0x522000;
constexpr uint32_t kFirstVariant1Version = 5;

constexpr uint32_t kDateHeadSize = 256;

// The file's bytes and the reader's one-way failure, which plays the part of a stream's error flag: a
// range that leaves the file fails it, and every later range then fails as well.
struct Reader {
    const uint8_t *bytes;
    uint32_t length;
    bool failed;
    ScrambleState decode;
};

// The size bytes at a file offset, or null: when an earlier range failed or this one leaves the file
// (which fails the reader). A range of 0 bytes inside the file gives a pointer that must not be read.
const uint8_t *viewAt(Reader &reader, uint64_t offset, uint64_t size) {
    if (reader.failed) {
        return nullptr;
    }
    if (offset > reader.length || size > reader.length - offset) {
        reader.failed = true;
        return nullptr;
    }
    return reader.bytes + offset;
}

// n bytes at a position of a section (bytes..bytes+size); false when they leave the section.
bool sectionBytes(const uint8_t *section, uint32_t size, uint64_t at, uint8_t *destination, uint32_t n) {
    if (at > size || n > size - at) {
        return false;
    }
    memcpy(destination, section + at, n);
    return true;
}

uint32_t pairOffset(const uint8_t *header, uint32_t slot) {
    return Bytes_u32(header, kHeaderSizeCurrent, kHeaderPairsOffset + 8 * slot);
}

uint32_t pairSize(const uint8_t *header, uint32_t slot) {
    return Bytes_u32(header, kHeaderSizeCurrent, kHeaderPairsOffset + 8 * slot + 4);
}

// Checks one header form read from the file's end (already unscrambled) and brings it into the 520-byte
// layout in header.
bool acceptHeader(uint32_t form, const uint8_t *bytes, uint8_t *header) {
    const uint32_t length = Bytes_u32(bytes, form, 0);
    const uint32_t body = form - 4;  // the checksum follows the bytes it sums
    if (form == kHeaderSizeCurrent) {
        if (Bytes_u32(bytes, form, kHeaderMagicOffset) != kRecordMarker || length != body ||
            Bytes_u32(bytes, form, body) != Bytes_sum(bytes, body) ||
            Bytes_u32(bytes, form, kHeaderPairsOffset + 4) > kBootLimit) {
            return false;
        }
        memcpy(header, bytes, kHeaderSizeCurrent);
        return true;
    }
    const uint32_t pairs = form == kHeaderSizeOlder ? kHeaderPairsOffset : kHeaderPairsOffsetOldest;
    if (length != body || Bytes_u32(bytes, form, body) != Bytes_sum(bytes, body) ||
        Bytes_u32(bytes, form, pairs + 8 * PACKAGE_SLOT_BOOT + 4) > kBootLimit ||
        Bytes_u32(bytes, form, pairs + 8 * PACKAGE_SLOT_RADAR_MUTE + 4) > kRadarMuteLimit ||
        Bytes_u32(bytes, form, pairs + 8 * PACKAGE_SLOT_VOICE_STD0 + 4) > kVoiceLimit ||
        Bytes_u32(bytes, form, pairs + 8 * PACKAGE_SLOT_GPS_MAIN + 4) > kGpsLimit) {
        return false;
    }
    const uint32_t client = form == kHeaderSizeOlder ? kHeaderClientOffset : kHeaderClientOffsetOldest;
    memset(header, 0, kHeaderSizeCurrent);
    memcpy(header + kHeaderClientOffset, bytes + client, kPackageClientSize);
    memcpy(header + kHeaderPairsOffset, bytes + pairs, kClassicPairsSize);
    Bytes_writeU32(header, kHeaderSizeCurrent, 0, form == kHeaderSizeOlder ? kHeaderSizeCurrent : kHeaderSizeOldest);
    Bytes_writeU32(header, kHeaderSizeCurrent, 4, form == kHeaderSizeOlder ? 3 : 1);
    return true;
}

// Tries the three header forms in order on the file's last bytes. A file shorter than 520 bytes fails
// the first form, and with it the other two, as a failed seek would on a stream.
int32_t readHeader(const Reader &reader, uint8_t *header) {
    if (reader.length < kHeaderSizeCurrent) {
        return 0;
    }
    for (uint32_t form : {kHeaderSizeCurrent, kHeaderSizeOlder, kHeaderSizeOldest}) {
        uint8_t bytes[kHeaderSizeCurrent];
        memcpy(bytes, reader.bytes + reader.length - form, form);
        Scramble_xorKey(form, bytes);
        if (acceptHeader(form, bytes, header)) {
            return int32_t(form);
        }
    }
    return 0;
}

// Date found in a gps or oled payload: the first word of its unscrambled head (at most 256 bytes,
// zero-padded), decoded from a reset. The payload itself stays scrambled.
uint32_t decodedHeadWord(Reader &reader, const uint8_t *payload, uint32_t size) {
    uint8_t head[kDateHeadSize] = {};
    memcpy(head, payload, size < kDateHeadSize ? size : kDateHeadSize);
    Scramble_reset(&reader.decode);
    Scramble_decode(&reader.decode, kDateHeadSize, head);
    return Bytes_u32(head, kDateHeadSize, 0);
}

enum DateRule { DATE_NONE, DATE_FIRST_WORD, DATE_SECOND_WORD, DATE_DECODED_HEAD };

void loadPlain(Reader &reader, const uint8_t *header, uint32_t slot, DateRule rule, PackageSection *section) {
    const uint32_t size = pairSize(header, slot);
    if (size == 0) {
        return;
    }
    section->payload = viewAt(reader, pairOffset(header, slot), size);
    if (section->payload == nullptr) {
        return;
    }
    section->size = size;
    // A payload too short to hold its date word keeps a zero date.
    uint32_t seconds = 0;
    switch (rule) {
    case DATE_NONE:
        break;
    case DATE_FIRST_WORD:
        if (Bytes_readU32(section->payload, size, 0, &seconds)) {
            SecondsToCalendar(seconds, &section->date);
        }
        break;
    case DATE_SECOND_WORD:
        if (Bytes_readU32(section->payload, size, 4, &seconds)) {
            SecondsToCalendar(seconds, &section->date);
        }
        break;
    case DATE_DECODED_HEAD:
        section->decodedHead = 1;
        SecondsToCalendar(decodedHeadWord(reader, section->payload, size), &section->date);
        break;
    }
}

void freeProgramTable(ProgramTable *table) {
    free(table->entries);
    *table = ProgramTable{};
}

// Fills one in-memory entry from its 220-byte slot (an old-form entry fills only the first 16 bytes).
// Its payload must lie whole inside the file; one that does not is left out and the entry stays all
// zero. Entries naming the same bytes share them.
void loadProgramEntry(Reader &reader, uint32_t sectionOffset, const uint8_t *slot, ProgramEntry *entry) {
    const uint32_t payloadOffset = Bytes_u32(slot, kProgramEntrySize, 4);
    const uint32_t payloadSize = Bytes_u32(slot, kProgramEntrySize, 8);
    const uint8_t *payload = nullptr;
    if (payloadSize > 0) {
        payload = viewAt(reader, uint64_t(sectionOffset) + payloadOffset, payloadSize);
        if (payload == nullptr) {
            return;
        }
    }
    entry->boardId = Bytes_u32(slot, kProgramEntrySize, 0);
    entry->voiceVariant = Bytes_u32(slot, kProgramEntrySize, 20) != 0;
    entry->payload = payload;
    entry->payloadSize = payloadSize;
    entry->serverDataSize = Bytes_u32(slot, kProgramEntrySize, 16);
    entry->programVersion = Bytes_u32(slot, kProgramEntrySize, 24);
    entry->scrambled = 1;
    entry->layout502 = Bytes_u32(slot, kProgramEntrySize, 28) != 0;
    entry->extendedBlock = Bytes_u32(slot, kProgramEntrySize, 48) != 0;
    entry->altVoice = Bytes_u32(slot, kProgramEntrySize, 32) != 0;
    entry->altGps = Bytes_u32(slot, kProgramEntrySize, 36) != 0;
    entry->oled = Bytes_u32(slot, kProgramEntrySize, 52) != 0;
    entry->fixedLayout = Bytes_u32(slot, kProgramEntrySize, 40) != 0;
    entry->trackSize = Bytes_u32(slot, kProgramEntrySize, 44);
}

// The program table: the whole section, then the entries of the current or the old form. A table whose
// entry count does not fit in the section is discarded whole; so the entry array is bounded by the
// section's size.
void loadProgramTable(Reader &reader, const uint8_t *header, ProgramTable *table) {
    freeProgramTable(table);
    const uint32_t offset = pairOffset(header, PACKAGE_SLOT_PROGRAM_TABLE);
    const uint32_t size = pairSize(header, PACKAGE_SLOT_PROGRAM_TABLE);
    if (size == 0) {
        return;
    }
    const uint8_t *section = viewAt(reader, offset, size);
    if (section == nullptr) {
        return;
    }
    table->raw = section;
    table->size = size;

    uint8_t subHeader[kProgramSubHeaderSize];
    uint32_t count = 0;
    uint32_t entrySize = kProgramOldEntrySize;
    uint32_t firstEntry = 4;
    if (sectionBytes(section, size, 0, subHeader, kProgramSubHeaderSize) &&
        Bytes_u32(subHeader, kProgramSubHeaderSize, 4) == kRecordMarker &&
        Bytes_u32(subHeader, kProgramSubHeaderSize, kProgramSubHeaderSumOffset) ==
            Bytes_sum(subHeader, kProgramSubHeaderSumOffset)) {
        table->hasSubHeader = 1;
        count = Bytes_u32(subHeader, kProgramSubHeaderSize, kProgramSubHeaderCountOffset);
        entrySize = kProgramEntrySize;
        firstEntry = kProgramSubHeaderSize;
    } else if (!Bytes_readU32(section, size, 0, &count)) {
        freeProgramTable(table);
        return;
    }
    if (count > (size - firstEntry) / entrySize) {
        freeProgramTable(table);
        return;
    }
    if (count > 0) {
        table->entries = static_cast<ProgramEntry *>(calloc(count, sizeof(ProgramEntry)));
        if (table->entries == nullptr) {
            freeProgramTable(table);
            return;
        }
    }
    table->entryCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t slot[kProgramEntrySize] = {};
        memcpy(slot, section + firstEntry + uint64_t(i) * entrySize, entrySize);
        loadProgramEntry(reader, offset, slot, &table->entries[i]);
    }
}

void freeProvince(ProvinceData *province) {
    for (uint32_t i = 0; province->regions != nullptr && i < province->regionCount; ++i) {
        free(province->regions[i].records);
    }
    free(province->regions);
    free(province->merged);
    *province = ProvinceData{};
}

// The province gps section: date, regions and each region's records, unscrambled. Region headers and
// record blocks must lie whole inside the section; otherwise, as for a region count of 0 or records
// that cannot be allocated, the section is discarded whole. The regions and their records together
// take at most a few times the section's size.
void loadProvince(Reader &reader, const uint8_t *header, ProvinceData *province) {
    freeProvince(province);
    const uint32_t offset = pairOffset(header, PACKAGE_SLOT_PROVINCE_GPS);
    const uint32_t size = pairSize(header, PACKAGE_SLOT_PROVINCE_GPS);
    if (size == 0) {
        return;
    }
    const uint8_t *section = viewAt(reader, offset, size);
    if (section == nullptr) {
        return;
    }
    province->raw = section;
    province->size = size;

    uint32_t count = 0;
    if (!Bytes_readU32(section, size, 0, &province->storedDate) || !Bytes_readU32(section, size, 4, &count) ||
        count == 0 || count > (size - 8) / kProvinceRegionHeaderSize) {
        freeProvince(province);
        return;
    }
    province->regions = static_cast<ProvinceRegion *>(calloc(count, sizeof(ProvinceRegion)));
    if (province->regions == nullptr) {
        freeProvince(province);
        return;
    }
    province->regionCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *regionHeader = section + 8 + uint64_t(i) * kProvinceRegionHeaderSize;
        memcpy(province->regions[i].name, regionHeader, kProvinceNameSize);
        province->regions[i].recordCount = Bytes_u32(regionHeader, kProvinceRegionHeaderSize, kProvinceNameSize);
    }
    uint64_t at = 8 + uint64_t(count) * kProvinceRegionHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        ProvinceRegion &region = province->regions[i];
        const uint64_t blockSize = uint64_t(region.recordCount) * kProvinceRecordSize;
        if (blockSize > size - at) {
            freeProvince(province);
            return;
        }
        if (blockSize > 0) {
            region.records = static_cast<uint8_t *>(malloc(size_t(blockSize)));
            if (region.records == nullptr) {
                freeProvince(province);
                return;
            }
            memcpy(region.records, section + at, size_t(blockSize));
            Scramble_reset(&reader.decode);
            Scramble_decode(&reader.decode, uint32_t(blockSize), region.records);
        }
        at += blockSize;
    }
    SecondsToCalendar(province->storedDate, &province->date);
}

void loadBoot(Reader &reader, const uint8_t *header, BootImage *boot) {
    const uint32_t size = pairSize(header, PACKAGE_SLOT_BOOT);
    if (size == 0) {
        return;
    }
    boot->payload = viewAt(reader, pairOffset(header, PACKAGE_SLOT_BOOT), size);
    if (boot->payload != nullptr) {
        boot->size = size;
        boot->scrambled = 1;
    }
}

// Parses the file's bytes (length of them at bytes, owned by the caller until a database takes them):
// a new database that owns bytes, or null (bytes not taken) when no header form is valid or memory runs
// out.
PackageDatabase *parseFile(uint8_t *bytes, uint32_t length) {
    Reader reader{bytes, length, false, {}};
    uint8_t header[kHeaderSizeCurrent];
    const int32_t form = readHeader(reader, header);
    if (form == 0) {
        return nullptr;
    }
    PackageDatabase *database = new (std::nothrow) PackageDatabase{};
    if (database == nullptr) {
        return nullptr;
    }
    database->fileBytes = bytes;
    database->fileSize = length;
    database->headerForm = form;
    database->formatVersion = Bytes_u32(header, kHeaderSizeCurrent, 4);
    memcpy(database->client, header + kHeaderClientOffset, kPackageClientSize);

    const bool variant1 = database->formatVersion >= kFirstVariant1Version;
    loadBoot(reader, header, &database->boot);
    loadProgramTable(reader, header, &database->programTable);
    loadPlain(reader, header, PACKAGE_SLOT_RADAR_MUTE, DATE_FIRST_WORD, &database->radarMute);
    loadPlain(reader, header, PACKAGE_SLOT_GPS_MAIN, DATE_DECODED_HEAD, &database->gpsMain);
    loadPlain(reader, header, PACKAGE_SLOT_VOICE_STD0, DATE_SECOND_WORD, &database->voiceStd0);
    if (variant1) {
        loadPlain(reader, header, PACKAGE_SLOT_VOICE_STD1, DATE_SECOND_WORD, &database->voiceStd1);
    }
    loadPlain(reader, header, PACKAGE_SLOT_UPDATE_TOOL, DATE_NONE, &database->updateTool);
    loadPlain(reader, header, PACKAGE_SLOT_OLED, DATE_DECODED_HEAD, &database->oled);
    loadProvince(reader, header, &database->province);
    loadPlain(reader, header, PACKAGE_SLOT_VOICE_PROV0, DATE_SECOND_WORD, &database->voiceProv0);
    if (variant1) {
        loadPlain(reader, header, PACKAGE_SLOT_VOICE_PROV1, DATE_SECOND_WORD, &database->voiceProv1);
    }
    loadPlain(reader, header, PACKAGE_SLOT_VOICE_ALT0, DATE_SECOND_WORD, &database->voiceAlt0);
    if (variant1) {
        loadPlain(reader, header, PACKAGE_SLOT_VOICE_ALT1, DATE_SECOND_WORD, &database->voiceAlt1);
    }
    loadPlain(reader, header, PACKAGE_SLOT_GPS_ALT, DATE_DECODED_HEAD, &database->gpsAlt);
    return database;
}

// Takes over bytes: parsed into a new database, or freed.
PackageDatabase *parseOrFree(uint8_t *bytes, uint32_t length) {
    PackageDatabase *database = parseFile(bytes, length);
    if (database == nullptr) {
        free(bytes);
    }
    return database;
}

}  // namespace

PackageDatabase *PackageDatabase_load(const char *path) {
    FileStream *stream = FileStream_open(path, FILESTREAM_READ);
    if (stream == nullptr) {
        return nullptr;
    }
    const int64_t length = FileStream_seek(0, 2, stream);
    if (length < int64_t(kHeaderSizeCurrent) || uint64_t(length) > kPackageMaxFileSize ||
        FileStream_seek(0, 0, stream) != 0) {
        FileStream_close(stream);
        return nullptr;
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(size_t(length)));
    const bool whole = bytes != nullptr && FileStream_read(stream, bytes, int32_t(length)) == int32_t(length);
    FileStream_close(stream);
    if (!whole) {
        free(bytes);
        return nullptr;
    }
    return parseOrFree(bytes, uint32_t(length));
}

PackageDatabase *PackageDatabase_loadBuffer(const uint8_t *data, size_t size) {
    if (data == nullptr || size < kHeaderSizeCurrent || size > kPackageMaxFileSize) {
        return nullptr;
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(size));
    if (bytes == nullptr) {
        return nullptr;
    }
    memcpy(bytes, data, size);
    return parseOrFree(bytes, uint32_t(size));
}

void PackageDatabase_free(PackageDatabase *database) {
    if (database == nullptr) {
        return;
    }
    freeProgramTable(&database->programTable);
    freeProvince(&database->province);
    free(database->fileBytes);
    delete database;
}

const ProgramEntry *PackageDatabase_findProgram(const PackageDatabase *database, uint32_t boardId) {
    if (database == nullptr || database->programTable.entries == nullptr || database->programTable.entryCount == 0) {
        return nullptr;
    }
    const ProgramTable &table = database->programTable;
    if (table.entryCount == 1) {
        return &table.entries[0];
    }
    for (uint32_t i = 0; i < table.entryCount; ++i) {
        if (table.entries[i].boardId == boardId) {
            return &table.entries[i];
        }
    }
    return nullptr;
}
