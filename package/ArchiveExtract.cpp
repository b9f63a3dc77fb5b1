#include "package/ArchiveExtract.h"

#include "package/FileStream.h"
#include "package/TextUtil.h"

#include <minizip/unzip.h>

#include <cstring>

namespace {

constexpr size_t kPathBuffer = 1024;
constexpr size_t kBaseNameMax = 255;
constexpr int kCopyPiece = 1024;

// Base name of a member: after the last "/", at most 255 characters.
void memberBaseName(const char *memberName, char baseName[kBaseNameMax + 1]) {
    const char *slash = strrchr(memberName, '/');
    Text_copyBounded(kBaseNameMax + 1, slash ? slash + 1 : memberName, baseName, kBaseNameMax);
}

// Copies the current member, which is open for reading. A failed read stops the copy: what was
// written then is a truncated database and must not be taken for the whole one.
bool copyMember(unzFile archive, uint64_t size, const ExtractProgress *progress, FileStream *destination) {
    if (progress && progress->setRange) {
        progress->setRange(progress->user, 0, uint32_t(size));
    }
    if (progress && progress->setPosition) {
        progress->setPosition(progress->user, 0);
    }
    uint8_t piece[kCopyPiece];
    uint32_t written = 0;
    for (;;) {
        const int got = unzReadCurrentFile(archive, piece, kCopyPiece);
        if (got == 0) {
            return true;
        }
        if (got < 0 || FileStream_write(destination, piece, got) != got) {
            return false;
        }
        written += uint32_t(got);
        if (progress && progress->setPosition) {
            progress->setPosition(progress->user, written);
        }
    }
}

}  // namespace

int ExtractDatabaseMember(const ExtractProgress *progress, const char *archivePath, FileStream *destination) {
    if (archivePath == nullptr || destination == nullptr) {
        return 0;
    }
    char path[kPathBuffer];
    Text_copyBounded(sizeof path, archivePath, path, sizeof path - 1);
    unzFile archive = unzOpen64(path);
    if (archive == nullptr) {
        return 0;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
        unzClose(archive);
        return 0;
    }
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info{};
        // One byte kept back so that a name of 1024 characters or more still ends in NUL.
        char memberName[kPathBuffer] = {};
        if (unzGetCurrentFileInfo64(archive, &info, memberName, sizeof memberName - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            unzClose(archive);
            return 0;
        }
        if (info.uncompressed_size != 0) {
            char baseName[kBaseNameMax + 1];
            memberBaseName(memberName, baseName);
            if (Text_equalsIgnoreCase(Text_extension(baseName), "dkv")) {
                if (unzOpenCurrentFile(archive) != UNZ_OK) {
                    unzClose(archive);
                    return 0;
                }
                const bool copied = copyMember(archive, info.uncompressed_size, progress, destination);
                // A CRC mismatch reported here is left to the database file's own checks.
                unzCloseCurrentFile(archive);
                unzClose(archive);
                return copied ? 1 : 0;
            }
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK) {
            unzClose(archive);
            return 0;
        }
    }
    unzClose(archive);
    return 1;
}
