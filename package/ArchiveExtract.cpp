#include "package/ArchiveExtract.h"

#include "base/FileStream.h"
#include "base/TextUtil.h"
#include "package/PackageDatabase.h"

#include <minizip/unzip.h>

#include <algorithm>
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
// written then is a truncated database and must not be taken for the whole one. So does a member that
// inflates to more than the largest package the tool takes, whatever size its entry claims: the copy
// stops at that limit, counted in 64 bits.
bool copyMember(unzFile archive, uint64_t size, const ExtractProgress *progress, FileStream *destination) {
    if (progress && progress->setRange) {
        progress->setRange(progress->user, 0, uint32_t(size));
    }
    if (progress && progress->setPosition) {
        progress->setPosition(progress->user, 0);
    }
    uint8_t piece[kCopyPiece];
    uint64_t written = 0;
    for (;;) {
        const int got = unzReadCurrentFile(archive, piece, kCopyPiece);
        if (got == 0) {
            return true;
        }
        if (got < 0 || written + uint64_t(got) > kPackageMaxFileSize ||
            FileStream_write(destination, piece, got) != got) {
            return false;
        }
        written += uint64_t(got);
        if (progress && progress->setPosition) {
            progress->setPosition(progress->user, uint32_t(written));
        }
    }
}

// An archive held in memory, read through minizip's file functions.
struct MemoryArchive {
    const uint8_t *data;
    uint64_t size;
    uint64_t position;
};

voidpf memoryOpen(voidpf opaque, const void *, int) {
    static_cast<MemoryArchive *>(opaque)->position = 0;
    return opaque;
}

uLong memoryRead(voidpf, voidpf stream, void *buffer, uLong size) {
    MemoryArchive *archive = static_cast<MemoryArchive *>(stream);
    const uint64_t n = std::min<uint64_t>(size, archive->size - archive->position);
    memcpy(buffer, archive->data + archive->position, size_t(n));
    archive->position += n;
    return uLong(n);
}

uLong memoryWrite(voidpf, voidpf, const void *, uLong) {
    return 0;
}

ZPOS64_T memoryTell(voidpf, voidpf stream) {
    return static_cast<MemoryArchive *>(stream)->position;
}

long memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryArchive *archive = static_cast<MemoryArchive *>(stream);
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? archive->position
                          : origin == ZLIB_FILEFUNC_SEEK_END ? archive->size
                                                             : 0;
    if (offset > archive->size - base) {
        return -1;
    }
    archive->position = base + offset;
    return 0;
}

int memoryClose(voidpf, voidpf) {
    return 0;
}

int memoryError(voidpf, voidpf) {
    return 0;
}

// Walks an open archive and closes it (the algorithm of ExtractDatabaseMember).
int extractFrom(unzFile archive, const ExtractProgress *progress, FileStream *destination) {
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
    return extractFrom(archive, progress, destination);
}

int ExtractDatabaseMemberFromBuffer(const ExtractProgress *progress, const uint8_t *data, size_t size,
                                    FileStream *destination) {
    if (data == nullptr || destination == nullptr) {
        return 0;
    }
    MemoryArchive memory{data, size, 0};
    zlib_filefunc64_def functions{memoryOpen, memoryRead,  memoryWrite, memoryTell,
                                  memorySeek, memoryClose, memoryError, &memory};
    unzFile archive = unzOpen2_64("", &functions);
    if (archive == nullptr) {
        return 0;
    }
    return extractFrom(archive, progress, destination);
}
