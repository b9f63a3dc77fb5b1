// Fuzz target: a downloaded package archive of arbitrary bytes, walked in memory; its database member
// is copied out.
//
//     archive_fuzz --make-seeds DIR   writes seed archives (stored and deflated members) into DIR
//     archive_fuzz DIR [libFuzzer options]
#include "base/FileStream.h"
#include "fuzz/FuzzInput.h"
#include "package/ArchiveExtract.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SeedMember {
    const char *name;
    int method;  // 0 stored, Z_DEFLATED
    size_t size;
};

bool writeSeedArchive(const std::string &path, const std::vector<SeedMember> &members) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const SeedMember &member : members) {
        std::vector<uint8_t> bytes(member.size);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = uint8_t(i * 7 + (i >> 5));
        }
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zip, member.name, &info, nullptr, 0, nullptr, 0, nullptr, member.method,
                                         member.method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && (bytes.empty() || zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

int makeSeeds(const char *directory) {
    const std::string folder(directory);
    const bool ok = writeSeedArchive(folder + "/stored.zip", {{"readme.txt", 0, 40}, {"data/K27.dkv", 0, 3000}}) &&
                    writeSeedArchive(folder + "/deflated.zip",
                                     {{"empty.dkv", Z_DEFLATED, 0}, {"PACK.DKV", Z_DEFLATED, 5000}}) &&
                    writeSeedArchive(folder + "/none.zip", {{"notes.txt", Z_DEFLATED, 300}});
    if (!ok) {
        std::fprintf(stderr, "archive_fuzz: cannot write the seeds into %s\n", directory);
        return 1;
    }
    return 0;
}

// The progress bar's side of a copy, so the range and position reports are reached too.
void ignoreRange(void *, uint32_t, uint32_t) {}
void ignorePosition(void *, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FileStream *const destination = FileStream_open("/dev/null", FILESTREAM_WRITE);
    if (destination == nullptr) {
        return 0;
    }
    const ExtractProgress progress{nullptr, ignoreRange, ignorePosition};
    (void)ExtractDatabaseMemberFromBuffer(&progress, data, size, destination);  // any outcome but a fault is fine
    return 0;
}
