// Test support: ZIP archives written with minizip, as a server would offer a package.
#pragma once

#include <minizip/zip.h>
#include <zlib.h>

#include <cstddef>
#include <string>

// Writes a new archive at path holding data (size bytes) deflated under memberName. Returns true when every
// minizip call succeeded.
inline bool ZipFile_writeOne(const std::string &path, const char *memberName, const void *data, size_t size) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip64(zip, memberName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, data, unsigned(size)) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
