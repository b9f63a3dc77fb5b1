/*
 * Builds a package writer from a JSON manifest. DkvManifest_fill reads the manifest file whole, up
 * to 32 MiB, and hands its text and absolute folder to DkvManifest_fillFromText. That function
 * parses the JSON without exceptions, resets the writer and runs two passes with one Reader.
 * checkNamedFiles opens every named file first, to check its type and the total size, and
 * readManifest then checks keys and values and reads the files into the writer's sections. Each
 * read helper reports its problem through Reader::fail as "where: what" and returns false, and
 * every caller returns at once, so the message is the first problem found.
 */
#include "tools/dkvpack/Manifest.h"

#include "base/Bytes.h"
#include "base/GbkText.h"
#include "package/PackageDatabase.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Largest manifest read: far more than a manifest written by hand holds; large record lists come in files.
constexpr uint64_t kManifestMaxSize = 32ull << 20;

// The problem of a manifest that does not parse.
constexpr char kNotJson[] = "the manifest is not valid JSON";

// Maps a section key of the manifest to its package slot; readSections looks keys up in
// kSectionNames, and readManifest walks it again to check which slots the older header forms may
// carry.
struct SectionName {
    const char *name;
    PackageSlot slot;
};

// Both built sections, programTable and provinceGps, may also be given as files here, but
// readManifest then refuses "programs" or "provinces" for the same slot.
const SectionName kSectionNames[] = {
    {"boot", PACKAGE_SLOT_BOOT},
    {"programTable", PACKAGE_SLOT_PROGRAM_TABLE},
    {"radarMute", PACKAGE_SLOT_RADAR_MUTE},
    {"gpsMain", PACKAGE_SLOT_GPS_MAIN},
    {"voiceStd0", PACKAGE_SLOT_VOICE_STD0},
    {"voiceStd1", PACKAGE_SLOT_VOICE_STD1},
    {"updateTool", PACKAGE_SLOT_UPDATE_TOOL},
    {"oled", PACKAGE_SLOT_OLED},
    {"provinceGps", PACKAGE_SLOT_PROVINCE_GPS},
    {"voiceProv0", PACKAGE_SLOT_VOICE_PROV0},
    {"voiceProv1", PACKAGE_SLOT_VOICE_PROV1},
    {"voiceAlt0", PACKAGE_SLOT_VOICE_ALT0},
    {"voiceAlt1", PACKAGE_SLOT_VOICE_ALT1},
    {"gpsAlt", PACKAGE_SLOT_GPS_ALT},
};

// Reading state: the manifest's folder and the first problem found.
struct Reader {
    // Folder that relative file names are resolved against; DkvManifest_fill gives it absolute,
    // DkvManifest_fillFromText uses whatever folder it is handed.
    fs::path folder;
    // Set by fail; reading stops at the first failure, so it holds the first problem.
    std::string error;
    // Lowered by each file read; readFile passes it to readWhole as the limit, so the files
    // together never exceed kPackageMaxFileSize even if one grew after checkNamedFiles.
    uint64_t room = kPackageMaxFileSize;  // bytes the named files may still bring in

    // A file name of the manifest: relative names are taken from the manifest's folder.
    fs::path pathOf(const std::string &name) const {
        // For example, with folder /pkg the name voice.bin becomes /pkg/voice.bin, while
        // /data/x.bin is kept as it is.
        return fs::path(name).is_absolute() ? fs::path(name) : folder / name;
    }

    // Returns false so a caller can write "return reader.fail(...)"; for example
    // "programs[2].board: expected four characters".
    bool fail(const std::string &where, const std::string &what) {
        error = where + ": " + what;
        return false;
    }
};

// Rejects a value that is not an object and any key outside keys. It does not require any key to
// be present; each reader checks the keys it needs.
bool onlyKeys(Reader &reader, const json &object, const std::string &where, std::initializer_list<const char *> keys) {
    if (!object.is_object()) {
        return reader.fail(where, "expected an object");
    }
    for (const auto &item : object.items()) {
        bool known = false;
        for (const char *key : keys) {
            known = known || item.key() == key;
        }
        if (!known) {
            return reader.fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
    return true;
}

// Takes only a JSON unsigned integer no larger than 4294967295: -1, 1.5 and 4294967296 all fail,
// and *out is left unchanged on failure.
bool toU32(const json &value, uint32_t *out) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    *out = uint32_t(value.get<uint64_t>());
    return true;
}

// An optional unsigned 32-bit member; absent leaves *value alone.
bool readU32(Reader &reader, const json &object, const char *key, const std::string &where, uint32_t *value) {
    // A missing key leaves the caller's default in place, for example headerForm stays 520. A key
    // that is present but holds a wrong value is an error.
    const auto found = object.find(key);
    if (found != object.end() && !toU32(*found, value)) {
        return reader.fail(where + "." + key, "expected a whole number from 0 to 4294967295");
    }
    return true;
}

// Unlike readU32, the key is required, and a value that is not a string counts the same as a
// missing key.
bool readText(Reader &reader, const json &object, const char *key, const std::string &where, std::string *text) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return reader.fail(where + "." + key, "expected a text");
    }
    *text = found->get<std::string>();
    return true;
}

// The limit is counted in GBK bytes after the conversion, not in UTF-8 bytes or characters, so a
// name of n Chinese characters counts 2n bytes.
bool readGbk(Reader &reader, const std::string &utf8, size_t limit, const std::string &where, std::string *gbk) {
    if (!GbkText_fromUtf8(utf8.data(), utf8.size(), gbk)) {
        return reader.fail(where, "text cannot be written in GBK");
    }
    if (gbk->size() > limit) {
        return reader.fail(where, "longer than " + std::to_string(limit) + " bytes in GBK");
    }
    return true;
}

// Opens the file a manifest names for reading: without blocking (a FIFO or a device cannot hold dkvpack
// up) and without becoming its controlling terminal. The descriptor, or -1 with *why set.
int openNamed(const fs::path &path, struct stat *info, std::string *why) {
    // O_CLOEXEC keeps the descriptor out of any program started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open " + path.string() + ": " + std::strerror(errno);
        return -1;
    }
    // Rejects directories, FIFOs and devices after opening; O_NONBLOCK made the open itself return
    // at once. On failure the descriptor is closed here, so callers close it only on success.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        *why = path.string() + " is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the regular file at path whole into *bytes when it is at most limit bytes long (its size is known
// before a byte is read); false with *why set otherwise.
bool readWhole(const fs::path &path, uint64_t limit, std::vector<uint8_t> *bytes, std::string *why) {
    // The limit is either the manifest cap or the Reader's remaining room.
    struct stat info {};
    const int fd = openNamed(path, &info, why);
    if (fd < 0) {
        return false;
    }
    // The size comes from fstat, so an oversized file is refused before any memory is allocated
    // for it.
    if (uint64_t(info.st_size) > limit) {
        ::close(fd);
        *why = path.string() + " is " + std::to_string(info.st_size) + " bytes long; at most " + std::to_string(limit) +
               " are taken";
        return false;
    }
    // The buffer is fixed at the size seen at open. A file that grows afterwards yields only that
    // many bytes, and one that shrinks ends the loop with a read of 0.
    bytes->assign(size_t(info.st_size), 0);
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes before the buffer is full means end of file, which the message reports as the
        // file getting shorter.
        if (n <= 0) {
            *why = "cannot read " + path.string() +
                   (n < 0 ? ": " + std::string(std::strerror(errno)) : ": it got shorter");
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    ::close(fd);
    return true;
}

// Reads a file the manifest names, within what is left of the package's room (a file that grew since the
// check before reading is held to it as well).
bool readFile(Reader &reader, const std::string &name, const std::string &where, std::vector<uint8_t> *bytes) {
    std::string why;
    // With 1000 bytes of room left, a 1200-byte file is refused here even though checkNamedFiles
    // may have passed it.
    if (!readWhole(reader.pathOf(name), reader.room, bytes, &why)) {
        return reader.fail(where, why);
    }
    // This cannot go below zero because readWhole accepted at most room bytes.
    reader.room -= bytes->size();
    return true;
}

// The names of the files the manifest gives, wherever it gives them; entries of the wrong type are left to
// the checks of the full reading.
std::vector<std::string> namedFiles(const json &manifest) {
    std::vector<std::string> names;
    const auto take = [&names](const json &object, std::initializer_list<const char *> keys) {
        if (!object.is_object()) {
            return;
        }
        for (const char *key : keys) {
            const auto at = object.find(key);
            if (at != object.end() && at->is_string()) {
                names.push_back(at->get<std::string>());
            }
        }
    };
    // Visits the items of an array or the values of an object: sections is an object of sections,
    // while programs and regions are lists.
    const auto each = [](const json &list, const auto &visit) {
        if (list.is_array() || list.is_object()) {
            for (const json &item : list) {
                visit(item);
            }
        }
    };
    // Without this check, the contains calls below would be made on a non-object; readManifest
    // reports that case itself.
    if (!manifest.is_object()) {
        return names;
    }
    if (manifest.contains("sections")) {
        each(manifest["sections"], [&](const json &section) { take(section, {"file", "plainFile"}); });
    }
    if (manifest.contains("programs")) {
        each(manifest["programs"], [&](const json &program) { take(program, {"payloadFile", "plainPayloadFile"}); });
    }
    // contains is checked before each [] because the manifest is const and [] on it needs the key
    // to be present.
    if (manifest.contains("provinces") && manifest["provinces"].is_object() &&
        manifest["provinces"].contains("regions")) {
        each(manifest["provinces"]["regions"], [&](const json &region) { take(region, {"recordsFile"}); });
    }
    return names;
}

// Before anything is read: every named file is a regular file, and all of them together fit in the largest
// package (a package holds each of them whole).
bool checkNamedFiles(Reader &reader, const json &manifest) {
    // Each file is only opened and checked, then closed; the sizes are added up so that nothing is
    // read unless every file can be.
    uint64_t total = 0;
    for (const std::string &name : namedFiles(manifest)) {
        const fs::path path = reader.pathOf(name);
        struct stat info {};
        std::string why;
        const int fd = openNamed(path, &info, &why);
        if (fd < 0) {
            return reader.fail("manifest", why);
        }
        ::close(fd);
        total += uint64_t(info.st_size);
        // Checked after each addition, so the first name that takes the total past the limit ends
        // the check.
        if (total > kPackageMaxFileSize) {
            return reader.fail("manifest", "the files it names come to more than a package can hold (" +
                                               std::to_string(kPackageMaxFileSize) + " bytes)");
        }
    }
    return true;
}

// Exactly one of the two keys: a stored file or a plain file to scramble.
bool readPayload(Reader &reader, const json &object, const char *storedKey, const char *plainKey,
                 const std::string &where, std::vector<uint8_t> *bytes) {
    // Both keys given, or neither, is an error. The stored form is taken byte for byte, and the
    // plain form is scrambled in place after reading.
    const bool stored = object.contains(storedKey);
    if (stored == object.contains(plainKey)) {
        return reader.fail(where, std::string("give exactly one of \"") + storedKey + "\" and \"" + plainKey + "\"");
    }
    std::string name;
    if (!readText(reader, object, stored ? storedKey : plainKey, where, &name) ||
        !readFile(reader, name, where, bytes)) {
        return false;
    }
    if (!stored) {
        PackageWriter_scramble(bytes);
    }
    return true;
}

// Keys may come in any order. The lookup keeps the last match, which is the only one because the
// names are distinct, and the file is read straight into that slot's bytes.
bool readSections(Reader &reader, const json &sections, PackageWriter *writer) {
    if (!sections.is_object()) {
        return reader.fail("sections", "expected an object");
    }
    for (const auto &item : sections.items()) {
        const std::string where = "sections." + item.key();
        const SectionName *known = nullptr;
        for (const SectionName &entry : kSectionNames) {
            known = item.key() == entry.name ? &entry : known;
        }
        if (known == nullptr) {
            return reader.fail(where, "unknown section");
        }
        if (!onlyKeys(reader, item.value(), where, {"file", "plainFile"}) ||
            !readPayload(reader, item.value(), "file", "plainFile", where, &writer->sections[known->slot].bytes)) {
            return false;
        }
    }
    return true;
}

// Every numeric field is optional and keeps ProgramTableInput's default when absent. The payload
// is read before the numbers, so a bad number is found only after its file has been read.
bool readProgram(Reader &reader, const json &program, const std::string &where, ProgramTableInput *entry) {
    if (!onlyKeys(reader, program, where,
                  {"board", "payloadFile", "plainPayloadFile", "serverSize", "voiceVariant", "version", "layout502",
                   "altVoice", "altGps", "fixedLayout", "trackSize", "extBlock", "oled"})) {
        return false;
    }
    std::string board;
    if (!readText(reader, program, "board", where, &board)) {
        return false;
    }
    // The check counts UTF-8 bytes, so a non-ASCII character takes several of the four.
    if (board.size() != 4) {
        return reader.fail(where + ".board", "expected four characters");
    }
    entry->boardId = Bytes_u32(reinterpret_cast<const uint8_t *>(board.data()), board.size(), 0);
    return readPayload(reader, program, "payloadFile", "plainPayloadFile", where, &entry->payload) &&
           readU32(reader, program, "serverSize", where, &entry->serverDataSize) &&
           readU32(reader, program, "voiceVariant", where, &entry->voiceVariant) &&
           readU32(reader, program, "version", where, &entry->programVersion) &&
           readU32(reader, program, "layout502", where, &entry->layout502) &&
           readU32(reader, program, "altVoice", where, &entry->altVoice) &&
           readU32(reader, program, "altGps", where, &entry->altGps) &&
           readU32(reader, program, "fixedLayout", where, &entry->fixedLayout) &&
           readU32(reader, program, "trackSize", where, &entry->trackSize) &&
           readU32(reader, program, "extBlock", where, &entry->extendedBlock) &&
           readU32(reader, program, "oled", where, &entry->oled);
}

bool readPrograms(Reader &reader, const json &manifest, PackageWriter *writer) {
    // Called only when "programs" is present, so [] on the const manifest finds its key.
    const json &programs = manifest["programs"];
    if (!programs.is_array()) {
        return reader.fail("programs", "expected a list");
    }
    ProgramTableOptions options;
    if (manifest.contains("programTableForm")) {
        const json &form = manifest["programTableForm"];
        // A value that is not a string matches neither literal and is rejected with the same
        // message.
        if (form != "current" && form != "old") {
            return reader.fail("programTableForm", "expected \"current\" or \"old\"");
        }
        options.oldForm = form == "old";
    }
    // Entries start default-constructed and are filled in list order; the first bad entry stops
    // reading.
    std::vector<ProgramTableInput> entries(programs.size());
    for (size_t i = 0; i < programs.size(); ++i) {
        if (!readProgram(reader, programs[i], "programs[" + std::to_string(i) + "]", &entries[i])) {
            return false;
        }
    }
    // Per its message, the build fails only when the table would pass 4 GiB.
    if (!PackageWriter_buildProgramTable(entries, options, &writer->sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes)) {
        return reader.fail("programs", "the program table would pass 4 GiB");
    }
    return true;
}

// Records come either from a file whose length must be a multiple of kProvinceRecordSize (12
// according to the message, so 36 bytes give 3 records and 40 fail), or inline as triples of
// words.
bool readRecords(Reader &reader, const json &region, const std::string &where, std::vector<uint8_t> *records) {
    const bool inFile = region.contains("recordsFile");
    if (inFile == region.contains("records")) {
        return reader.fail(where, "give exactly one of \"recordsFile\" and \"records\"");
    }
    if (inFile) {
        std::string name;
        if (!readText(reader, region, "recordsFile", where, &name) || !readFile(reader, name, where, records)) {
            return false;
        }
        if (records->size() % kProvinceRecordSize != 0) {
            return reader.fail(where + ".recordsFile", "not a whole number of 12-byte records");
        }
        return true;
    }
    const json &list = region["records"];
    if (!list.is_array()) {
        return reader.fail(where + ".records", "expected a list of [word, word, word]");
    }
    // Sized up front to the number of triples; for example [[1,2,3],[4,5,6]] gives 24 bytes, with
    // the words written at offsets 0, 4, 8, 12, 16 and 20.
    records->assign(list.size() * kProvinceRecordSize, 0);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + ".records[" + std::to_string(i) + "]";
        if (!list[i].is_array() || list[i].size() != 3) {
            return reader.fail(at, "expected [word, word, word]");
        }
        for (size_t w = 0; w < 3; ++w) {
            uint32_t word = 0;
            if (!toU32(list[i][w], &word)) {
                return reader.fail(at, "expected whole numbers from 0 to 4294967295");
            }
            Bytes_writeU32(records->data(), records->size(), i * kProvinceRecordSize + 4 * w, word);
        }
    }
    return true;
}

// The date is optional and stays 0 when absent, while regions is a required list. Each region
// needs a name that fits kProvinceNameSize bytes in GBK, and exactly one source of records.
bool readProvinces(Reader &reader, const json &provinces, PackageWriter *writer) {
    if (!onlyKeys(reader, provinces, "provinces", {"date", "regions"})) {
        return false;
    }
    uint32_t date = 0;
    if (!readU32(reader, provinces, "date", "provinces", &date)) {
        return false;
    }
    const auto regionList = provinces.find("regions");
    if (regionList == provinces.end() || !regionList->is_array()) {
        return reader.fail("provinces.regions", "expected a list");
    }
    // An empty list yields no regions; whether that builds is up to
    // PackageWriter_buildProvinceSection.
    std::vector<ProvinceRegionInput> regions(regionList->size());
    for (size_t i = 0; i < regions.size(); ++i) {
        const json &region = (*regionList)[i];
        const std::string where = "provinces.regions[" + std::to_string(i) + "]";
        std::string name;
        if (!onlyKeys(reader, region, where, {"name", "recordsFile", "records"}) ||
            !readText(reader, region, "name", where, &name) ||
            !readGbk(reader, name, kProvinceNameSize, where + ".name", &regions[i].name) ||
            !readRecords(reader, region, where, &regions[i].records)) {
            return false;
        }
    }
    if (!PackageWriter_buildProvinceSection(date, regions, &writer->sections[PACKAGE_SLOT_PROVINCE_GPS].bytes)) {
        return reader.fail("provinces", "the province section cannot be built");
    }
    return true;
}

// Sections are read before programs and provinces, so the duplicate checks below can see whether
// the program table or province section was already given as a file.
bool readManifest(Reader &reader, const json &manifest, PackageWriter *writer) {
    if (!onlyKeys(reader, manifest, "manifest",
                  {"headerForm", "formatVersion", "client", "sections", "programTableForm", "programs", "provinces"})) {
        return false;
    }
    // Defaults to the 520-byte form; formatVersion keeps whatever the reset writer holds.
    uint32_t headerForm = 520;
    if (!readU32(reader, manifest, "headerForm", "manifest", &headerForm) ||
        !readU32(reader, manifest, "formatVersion", "manifest", &writer->formatVersion)) {
        return false;
    }
    // Only these three header forms are accepted.
    if (headerForm != 520 && headerForm != 320 && headerForm != 304) {
        return reader.fail("headerForm", "expected 520, 320 or 304");
    }
    // The value is at most 520 here, so the cast cannot change it.
    writer->headerForm = int32_t(headerForm);
    if (manifest.contains("client")) {
        std::string client;
        std::string gbk;
        if (!readText(reader, manifest, "client", "manifest", &client) ||
            !readGbk(reader, client, kPackageClientSize, "client", &gbk)) {
            return false;
        }
        PackageWriter_setClient(writer, gbk.c_str());
    }
    if (manifest.contains("sections") && !readSections(reader, manifest["sections"], writer)) {
        return false;
    }
    if (manifest.contains("programs")) {
        // A program table read from a section file would be overwritten, so giving both is
        // refused.
        if (!writer->sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes.empty()) {
            return reader.fail("programs", "the program table is also given as a section file");
        }
        if (!readPrograms(reader, manifest, writer)) {
            return false;
        }
    } else if (manifest.contains("programTableForm")) {
        return reader.fail("programTableForm", "given without \"programs\"");
    }
    if (manifest.contains("provinces")) {
        if (!writer->sections[PACKAGE_SLOT_PROVINCE_GPS].bytes.empty()) {
            return reader.fail("provinces", "the province gps section is also given as a section file");
        }
        if (!readProvinces(reader, manifest["provinces"], writer)) {
            return false;
        }
    }
    // The older forms carry only slots below kPackageClassicSlots; the first named section at or
    // above them is reported.
    if (writer->headerForm != 520) {
        for (const SectionName &entry : kSectionNames) {
            if (entry.slot >= kPackageClassicSlots && !writer->sections[entry.slot].bytes.empty()) {
                return reader.fail(std::string("sections.") + entry.name,
                                   "needs the 520-byte header form; the older forms carry boot, programTable, "
                                   "radarMute, voiceStd0 and gpsMain only");
            }
        }
    }
    // Readers take the last 520 bytes of a package first, whatever its header form, so a smaller file is no
    // package to them. Only the older, shorter headers can make one: their sections (laid one after another)
    // must fill what the header leaves of those 520 bytes.
    uint64_t sectionBytes = 0;
    // The sections are laid one after another, so their sizes add up to the package size apart
    // from the header.
    for (const PackageWriterSection &section : writer->sections) {
        sectionBytes += section.bytes.size();
    }
    // For example, a 304-byte header with 100 bytes of sections makes 404 bytes, short of 520, and
    // the message asks for at least 216 bytes of sections.
    if (sectionBytes + headerForm < kHeaderSizeCurrent) {
        return reader.fail("sections", "the package would be " + std::to_string(sectionBytes + headerForm) +
                                           " bytes; readers take packages of at least 520, so the " +
                                           std::to_string(headerForm) + "-byte header form needs at least " +
                                           std::to_string(kHeaderSizeCurrent - headerForm) + " bytes of sections");
    }
    return true;
}

}  // namespace

// error may be null. Returns 1 on success and 0 on failure; a failure may leave the writer partly
// filled. The manifest is read under the same 32 MiB cap that DkvManifest_fillFromText applies.
int DkvManifest_fill(const char *path, PackageWriter *writer, std::string *error) {
    std::string ignored;
    std::string &message = error ? *error : ignored;
    if (path == nullptr || writer == nullptr) {
        message = "no manifest";
        return 0;
    }
    std::vector<uint8_t> text;
    std::string why;
    if (!readWhole(path, kManifestMaxSize, &text, &why)) {
        message = "the manifest: " + why;
        return 0;
    }
    std::error_code failure;
    // The absolute path gives the folder that relative names resolve against, independent of where
    // a later step runs.
    const fs::path absolute = fs::absolute(path, failure);
    if (failure) {
        message = std::string("cannot resolve the manifest path ") + path;
        return 0;
    }
    if (!DkvManifest_fillFromText(text.data(), text.size(), absolute.parent_path().c_str(), writer, &message)) {
        // The generic parse message is replaced by one that names the manifest's path; other
        // messages are passed through unchanged.
        if (message == kNotJson) {
            message = std::string("the manifest ") + path + " is not valid JSON";
        }
        return 0;
    }
    return 1;
}

// text may be null only when size is 0; that empty text then fails to parse and is reported as not
// JSON.
int DkvManifest_fillFromText(const uint8_t *text, size_t size, const char *folder, PackageWriter *writer,
                             std::string *error) {
    std::string ignored;
    std::string &message = error ? *error : ignored;
    if ((text == nullptr && size > 0) || folder == nullptr || writer == nullptr) {
        message = "no manifest";
        return 0;
    }
    // Repeats the file cap for callers that hand in text directly.
    if (size > kManifestMaxSize) {
        message = "the manifest is " + std::to_string(size) + " bytes long; at most " +
                  std::to_string(kManifestMaxSize) + " are taken";
        return 0;
    }
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    const json manifest = json::parse(text, text + size, nullptr, false);
    if (manifest.is_discarded()) {
        message = kNotJson;
        return 0;
    }
    *writer = PackageWriter{};
    // Each call starts with the full room of one package.
    Reader reader{fs::path(folder), {}, kPackageMaxFileSize};
    // checkNamedFiles runs first, so no file is read unless every named file opens as a regular
    // file and all of them fit together.
    if (!checkNamedFiles(reader, manifest) || !readManifest(reader, manifest, writer)) {
        message = reader.error;
        return 0;
    }
    return 1;
}
