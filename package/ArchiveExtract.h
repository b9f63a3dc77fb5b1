// Copies the database member out of a downloaded package archive (a ZIP archive whatever its
// extension says) into an open destination stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileStream;

// Where the copy reports its progress (the main window's progress bar). Either function may be null.
struct ExtractProgress {
    void *user;                                                    // handed back to both calls
    void (*setRange)(void *user, uint32_t lower, uint32_t upper);  // once per copied member
    void (*setPosition)(void *user, uint32_t position);            // after every piece written
};

// Walks the archive at archivePath (cut to 1023 characters) and copies the first member whose base
// name has the extension "dkv" (any case, empty members skipped) into destination, in pieces of
// 1024 bytes; destination is neither opened nor closed here. progress may be null.
// Returns 1 when the archive was walked without error, whether or not a database member was found
// (none found: nothing written); 0 when the archive cannot be opened, an entry cannot be read or
// reached, the member cannot be opened, a read of the member fails, the member inflates to more than
// kPackageMaxFileSize bytes (the copy stops there) or a write to destination fails (destination then
// holds a partial copy that must not be loaded; the caller deletes it).
[[nodiscard]] int ExtractDatabaseMember(const ExtractProgress *progress, const char *archivePath,
                                        FileStream *destination);

// The same walk over an archive of size bytes held at data (not kept), for callers that already hold
// the archive in memory. Results as ExtractDatabaseMember; 0 for null data.
[[nodiscard]] int ExtractDatabaseMemberFromBuffer(const ExtractProgress *progress, const uint8_t *data, size_t size,
                                                  FileStream *destination);
