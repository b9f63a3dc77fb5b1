// The packaging side: builds database files (".dkv") in all three header forms from stored section
// bytes, the program table in both forms, the province section, and scrambled data sections. Tests
// make their fixtures with it, damaged ones included (declared offsets and sizes that differ from the
// bytes written, wrong checksums, or bytes patched in the built image).
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One section of a package being built.
struct PackageWriterSection {
    std::vector<uint8_t> bytes;            // stored bytes written into the file
    std::optional<uint32_t> offset;        // file offset; unset: placed after the previous section
    std::optional<uint32_t> declaredSize;  // size put in the header; unset: bytes.size()
};

struct PackageWriter {
    int32_t headerForm = 520;    // 520, 320 or 304
    uint32_t formatVersion = 5;  // written in the 520-byte form only
    uint8_t client[kPackageClientSize] = {};
    PackageWriterSection sections[PACKAGE_SLOT_COUNT];
    uint32_t magic = 0x12345678u;  // 520-byte form only
    uint32_t lengthField = 0;      // 0: the form's own length (516, 316 or 300)
    uint32_t checksumAdjust = 0;   // added to the header checksum (non-zero makes it wrong)
};

// One program image of a program table being built.
struct ProgramTableInput {
    uint32_t boardId = 0;
    std::vector<uint8_t> payload;           // stored (scrambled) program image
    std::optional<uint32_t> payloadOffset;  // relative to the section start; unset: placed after the entries
    std::optional<uint32_t> declaredPayloadSize;
    uint32_t serverDataSize = 0;
    uint32_t voiceVariant = 0;
    uint32_t programVersion = 0;
    uint32_t layout502 = 0;
    uint32_t altVoice = 0;
    uint32_t altGps = 0;
    uint32_t fixedLayout = 0;
    uint32_t trackSize = 0;
    uint32_t extendedBlock = 0;
    uint32_t oled = 0;
};

struct ProgramTableOptions {
    bool oldForm = false;                  // bare count and 16-byte entries instead of sub-header and 220
    std::optional<uint32_t> entryCount;    // count written in place of the number of entries
    uint32_t subHeaderChecksumAdjust = 0;  // added to the sub-header checksum
};

// One region of a province section being built.
struct ProvinceRegionInput {
    std::string name;              // GBK bytes, at most 50
    std::vector<uint8_t> records;  // plain point records, 12 bytes each
};

// Makes the client block from text: the text's bytes (at most 256), zero-filled after.
void PackageWriter_setClient(PackageWriter *writer, const char *text);

// Builds the whole file image: sections at their offsets (gaps zero-filled), then the header scrambled
// with the package key. 1 on success; 0 for an unknown header form, an older form with sections it
// cannot describe, or an image beyond 4 GiB.
[[nodiscard]] int PackageWriter_build(const PackageWriter *writer, std::vector<uint8_t> *image);

// Builds the image and writes it to path (created or emptied): 1 on success, 0 on failure.
[[nodiscard]] int PackageWriter_writeFile(const PackageWriter *writer, const char *path);

// Builds a program table section: entries, then the payloads in entry order. 1 on success, 0 when the
// section would pass 4 GiB.
[[nodiscard]] int PackageWriter_buildProgramTable(const std::vector<ProgramTableInput> &entries,
                                                  const ProgramTableOptions &options, std::vector<uint8_t> *section);

// Builds a province gps section: date, region count, region headers, then each region's records
// scrambled on their own from a reset. 1 on success; 0 for a name over 50 bytes or records that are not
// whole 12-byte records.
[[nodiscard]] int PackageWriter_buildProvinceSection(uint32_t date, const std::vector<ProvinceRegionInput> &regions,
                                                     std::vector<uint8_t> *section);

// Scrambles data in place with the rolling scrambler from a reset, as the unit expects its payloads.
void PackageWriter_scramble(std::vector<uint8_t> *data);

// A gps- or oled-style section of size bytes whose plain first word is date (when size holds a word)
// and whose other plain bytes follow a pattern from seed, scrambled from a reset.
std::vector<uint8_t> PackageWriter_scrambledSection(uint32_t date, uint32_t size, uint32_t seed);

// A stored-as-is section of size bytes with date at u32 word wordIndex (0: radar-mute data, 1: voice
// data; left out when size does not reach past it) and a pattern from seed elsewhere.
std::vector<uint8_t> PackageWriter_datedSection(uint32_t date, uint32_t wordIndex, uint32_t size, uint32_t seed);
