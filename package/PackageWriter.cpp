/*
 * Builds package images that the reader can load. Callers fill a writer's section slots with
 * stored bytes, often made here too: a program table, a province section, or a patterned data
 * section. PackageWriter_build lays those bytes into one zero-filled image at their offsets and
 * appends the header for the chosen form, scrambled with the package key. Overrides for offsets,
 * declared sizes, counts, the length field and the checksums let callers write headers that
 * disagree with the bytes.
 */
#include "package/PackageWriter.h"

#include "base/Bytes.h"
#include "base/FileStream.h"
#include "package/Scramble.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Header offsets and sizes are u32 words, so a built image, header included, must stay at or under
// 4 GiB.
constexpr uint64_t kFileLimit = uint64_t(1) << 32;
// FileStream_write takes an int32 count, so the image is written in pieces of at most 1 GiB to
// keep each count positive.
constexpr int32_t kWriteChunk = 1 << 30;

// A section is skipped only when it has no bytes and neither override is set; one with just a
// declared size or offset still gets its header pair.
bool isEmpty(const PackageWriterSection &section) {
    return section.bytes.empty() && !section.offset && !section.declaredSize;
}

// Copies bytes into image at offset, growing it (zero-filled) as needed.
void place(std::vector<uint8_t> *image, uint64_t offset, const std::vector<uint8_t> &bytes) {
    // An empty payload leaves the image alone, so a section with only an offset does not grow the
    // file.
    if (bytes.empty()) {
        return;
    }
    // The end is computed in 64 bits, and the gap is zero-filled: with a 100-byte image, 10 bytes
    // at offset 200 give 210 bytes, 100..199 zero.
    if (image->size() < offset + bytes.size()) {
        image->resize(size_t(offset + bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), image->begin() + ptrdiff_t(offset));
}

// A repeatable byte pattern (xorshift) so that payloads are not all alike.
void fillPattern(uint8_t *data, size_t size, uint32_t seed) {
    // Xorshift stays at zero once zero, so a zero seed is replaced by a fixed non-zero constant.
    uint32_t x = seed != 0 ? seed : 0x2545F491u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = uint8_t(x);
    }
}

// The header in the file's form, unscrambled: fields, client block, offset/size pairs and checksum.
std::vector<uint8_t> headerBytes(const PackageWriter &writer, const uint32_t offsets[], const uint32_t sizes[]) {
    const uint32_t form = uint32_t(writer.headerForm);
    // The checksum is the form's last word, a sum over the bytes before it: for 520 it sits at 516
    // and covers 0..515. The default length field is this body size (516, 316 or 300).
    const uint32_t body = form - 4;
    std::vector<uint8_t> header(kHeaderSizeCurrent,
                                0);  // room for the largest form, cut to this form's size at the end
    uint8_t *h = header.data();
    Bytes_writeU32(h, form, 0, writer.lengthField != 0 ? writer.lengthField : body);
    const uint32_t client = form == kHeaderSizeOldest ? kHeaderClientOffsetOldest : kHeaderClientOffset;
    memcpy(h + client, writer.client, kPackageClientSize);
    const uint32_t pairs = form == kHeaderSizeOldest ? kHeaderPairsOffsetOldest : kHeaderPairsOffset;
    // Only the 520-byte form carries all pairs (264..375); the 304-byte form's five pairs lie at
    // 260..299.
    const int slots = form == kHeaderSizeCurrent ? PACKAGE_SLOT_COUNT : kPackageClassicSlots;
    for (int i = 0; i < slots; ++i) {
        Bytes_writeU32(h, form, pairs + 8 * uint32_t(i), offsets[i]);
        Bytes_writeU32(h, form, pairs + 8 * uint32_t(i) + 4, sizes[i]);
    }
    if (form == kHeaderSizeCurrent) {
        Bytes_writeU32(h, form, 4, writer.formatVersion);
        Bytes_writeU32(h, form, kHeaderMagicOffset, writer.magic);
    }
    // The sum is taken after every other field is written, so it must stay the last step; a
    // non-zero adjust makes it wrong on purpose.
    Bytes_writeU32(h, form, body, Bytes_sum(h, body) + writer.checksumAdjust);
    header.resize(form);
    return header;
}

}  // namespace

void PackageWriter_setClient(PackageWriter *writer, const char *text) {
    memset(writer->client, 0, kPackageClientSize);
    if (text != nullptr) {
        memcpy(writer->client, text, std::min<size_t>(strlen(text), kPackageClientSize));
    }
}

int PackageWriter_build(const PackageWriter *writer, std::vector<uint8_t> *image) {
    if (writer == nullptr || image == nullptr ||
        (writer->headerForm != int32_t(kHeaderSizeCurrent) && writer->headerForm != int32_t(kHeaderSizeOlder) &&
         writer->headerForm != int32_t(kHeaderSizeOldest))) {
        return 0;
    }
    // Older forms describe only the first five slots, so any later section in use fails the build
    // rather than being dropped.
    if (writer->headerForm != int32_t(kHeaderSizeCurrent)) {
        for (int i = kPackageClassicSlots; i < PACKAGE_SLOT_COUNT; ++i) {
            if (!isEmpty(writer->sections[i])) {
                return 0;
            }
        }
    }
    // Validation comes before the clear, so an early rejection leaves the caller's image as it
    // was.
    image->clear();
    uint32_t offsets[PACKAGE_SLOT_COUNT] = {};
    uint32_t sizes[PACKAGE_SLOT_COUNT] = {};
    uint64_t cursor = 0;
    for (int i = 0; i < PACKAGE_SLOT_COUNT; ++i) {
        const PackageWriterSection &section = writer->sections[i];
        if (isEmpty(section)) {
            continue;
        }
        // A section without an offset follows the furthest end so far: boot of 100 bytes at 0,
        // then a table of 20 bytes at 500, puts the next section at 520.
        const uint64_t offset = section.offset ? *section.offset : cursor;
        const uint64_t end = offset + section.bytes.size();
        // The check adds the header size so the whole file fits. Empty payloads skip it since they
        // write nothing.
        if (!section.bytes.empty() && end + uint32_t(writer->headerForm) > kFileLimit) {
            return 0;
        }
        place(image, offset, section.bytes);
        offsets[i] = uint32_t(offset);
        sizes[i] = section.declaredSize ? *section.declaredSize : uint32_t(section.bytes.size());
        // Sections with no bytes do not move the cursor, and an earlier explicit offset cannot
        // pull it back.
        cursor = std::max(cursor, section.bytes.empty() ? cursor : end);
    }
    std::vector<uint8_t> header = headerBytes(*writer, offsets, sizes);
    // The header is scrambled alone and appended, so it lands in the file's last form-sized bytes,
    // where the reader looks.
    Scramble_xorKey(uint32_t(header.size()), header.data());
    image->insert(image->end(), header.begin(), header.end());
    return 1;
}

int PackageWriter_writeFile(const PackageWriter *writer, const char *path) {
    std::vector<uint8_t> image;
    if (!PackageWriter_build(writer, &image)) {
        return 0;
    }
    FileStream *stream = FileStream_open(path, FILESTREAM_WRITE);
    if (stream == nullptr) {
        return 0;
    }
    bool written = true;
    for (size_t at = 0; written && at < image.size();) {
        const int32_t piece = int32_t(std::min<size_t>(image.size() - at, kWriteChunk));
        written = FileStream_write(stream, image.data() + at, piece) == piece;
        at += size_t(piece);
    }
    // A failed flush also fails the call, and the stream is closed in every case after opening.
    written = written && FileStream_flush(stream);
    FileStream_close(stream);
    return written ? 1 : 0;
}

int PackageWriter_buildProgramTable(const std::vector<ProgramTableInput> &entries, const ProgramTableOptions &options,
                                    std::vector<uint8_t> *section) {
    const uint64_t entrySize = options.oldForm ? kProgramOldEntrySize : kProgramEntrySize;
    // The old form starts with a bare 4-byte count; the current one with the 60-byte sub-header.
    const uint32_t firstEntry = options.oldForm ? 4 : kProgramSubHeaderSize;
    // Three current-form entries give 60 + 3 x 220 = 720, the offset of the first placed payload.
    const uint64_t tableSize = firstEntry + entrySize * entries.size();
    // Payloads without an offset of their own follow the entries and each other.
    uint64_t cursor = tableSize;
    std::vector<uint32_t> payloadOffsets;
    for (const ProgramTableInput &entry : entries) {
        const uint64_t offset = entry.payloadOffset ? *entry.payloadOffset : cursor;
        if (!entry.payload.empty()) {
            cursor = std::max(cursor, offset + entry.payload.size());
        }
        // Checked per entry, so each offset then fits the u32 cast.
        if (cursor > kFileLimit) {
            return 0;
        }
        payloadOffsets.push_back(uint32_t(offset));
    }
    section->assign(size_t(tableSize), 0);
    uint8_t *s = section->data();
    const uint32_t count = options.entryCount ? *options.entryCount : uint32_t(entries.size());
    if (options.oldForm) {
        Bytes_writeU32(s, section->size(), 0, count);
    } else {
        Bytes_writeU32(s, section->size(), 4, kRecordMarker);
        Bytes_writeU32(s, section->size(), kProgramSubHeaderCountOffset, count);
        // The sum over bytes 0..55 is taken after the marker and count are written, so it covers
        // them.
        Bytes_writeU32(s, section->size(), kProgramSubHeaderSumOffset,
                       Bytes_sum(s, kProgramSubHeaderSumOffset) + options.subHeaderChecksumAdjust);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const ProgramTableInput &entry = entries[i];
        const uint32_t at = firstEntry + uint32_t(i * entrySize);
        const size_t size = section->size();
        Bytes_writeU32(s, size, at + 0, entry.boardId);
        Bytes_writeU32(s, size, at + 4, payloadOffsets[i]);
        Bytes_writeU32(s, size, at + 8,
                       entry.declaredPayloadSize ? *entry.declaredPayloadSize : uint32_t(entry.payload.size()));
        if (!options.oldForm) {
            // Ten words from entry offset 16 in this order end at 56; the rest of the 220 bytes,
            // and word 12, stay zero.
            const uint32_t fields[] = {entry.serverDataSize, entry.voiceVariant, entry.programVersion, entry.layout502,
                                       entry.altVoice,       entry.altGps,       entry.fixedLayout,    entry.trackSize,
                                       entry.extendedBlock,  entry.oled};
            for (size_t f = 0; f < std::size(fields); ++f) {
                Bytes_writeU32(s, size, at + 16 + 4 * uint32_t(f), fields[f]);
            }
        }
    }
    // Payloads go in after all entries, so one whose offset falls inside the table overwrites
    // entry bytes, and any may grow the section past the table.
    for (size_t i = 0; i < entries.size(); ++i) {
        place(section, payloadOffsets[i], entries[i].payload);
    }
    return 1;
}

int PackageWriter_buildProvinceSection(uint32_t date, const std::vector<ProvinceRegionInput> &regions,
                                       std::vector<uint8_t> *section) {
    // Two regions of 3 and 1 records need 8 + 2 x 54 + 48 = 164 bytes.
    uint64_t size = 8 + uint64_t(kProvinceRegionHeaderSize) * regions.size();
    for (const ProvinceRegionInput &region : regions) {
        // Every region is checked before anything is written, so a rejected call leaves the
        // section untouched.
        if (region.name.size() > kProvinceNameSize || region.records.size() % kProvinceRecordSize != 0) {
            return 0;
        }
        size += region.records.size();
    }
    if (size > kFileLimit) {
        return 0;
    }
    section->assign(size_t(size), 0);
    uint8_t *s = section->data();
    Bytes_writeU32(s, section->size(), 0, date);
    Bytes_writeU32(s, section->size(), 4, uint32_t(regions.size()));
    size_t at = 8;
    for (const ProvinceRegionInput &region : regions) {
        // The name is not terminated; the zero fill from assign pads it to 50 bytes, and its
        // record count follows at byte 50.
        memcpy(s + at, region.name.data(), region.name.size());
        Bytes_writeU32(s, section->size(), at + kProvinceNameSize,
                       uint32_t(region.records.size() / kProvinceRecordSize));
        at += kProvinceRegionHeaderSize;
    }
    ScrambleState encode;
    // Records follow all region headers in region order, each scrambled from a fresh reset so it
    // can be unscrambled alone.
    for (const ProvinceRegionInput &region : regions) {
        if (region.records.empty()) {
            continue;
        }
        memcpy(s + at, region.records.data(), region.records.size());
        Scramble_reset(&encode);
        Scramble_encode(&encode, uint32_t(region.records.size()), s + at);
        at += region.records.size();
    }
    return 1;
}

void PackageWriter_scramble(std::vector<uint8_t> *data) {
    ScrambleState encode;
    Scramble_reset(&encode);
    Scramble_encode(&encode, uint32_t(data->size()), data->data());
}

std::vector<uint8_t> PackageWriter_scrambledSection(uint32_t date, uint32_t size, uint32_t seed) {
    std::vector<uint8_t> section(size);
    fillPattern(section.data(), section.size(), seed);
    // The date goes into the plain first word before scrambling, so a reader must unscramble the
    // head to find it.
    Bytes_writeU32(section.data(), section.size(), 0, date);
    PackageWriter_scramble(&section);
    return section;
}

std::vector<uint8_t> PackageWriter_datedSection(uint32_t date, uint32_t wordIndex, uint32_t size, uint32_t seed) {
    std::vector<uint8_t> section(size);
    fillPattern(section.data(), section.size(), seed);
    // Word index 1 puts the date at bytes 4..7; the bytes stay unscrambled.
    Bytes_writeU32(section.data(), section.size(), size_t(wordIndex) * 4, date);
    return section;
}
