/*
 * Buffered reading and writing over a C FILE, where each stream owns one StreamBuffer whose
 * position and dataEnd mark the unread bytes when reading and the bytes not yet handed to the file
 * when writing. Reads take bytes from the buffer and call refill when it runs dry. Writes copy
 * into the buffer and flush it when it is full. tell corrects the file position for the buffered
 * bytes, and seek empties the buffer. A refill that reads nothing or cannot grow, a failed flush,
 * a failed tell or a failed seek sets the stream's error flag, after which reads, writes, flush,
 * seek and tell refuse to work.
 */
#include "base/FileStream.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kInitialStorage = 1024;
constexpr int kLocalFormatBuffer = 8192;

// If the storage allocation fails, the bookkeeping is deleted again, so a null result leaves
// nothing allocated.
StreamBuffer *createBuffer(size_t size) {
    StreamBuffer *buffer = new (std::nothrow) StreamBuffer{};
    if (buffer == nullptr) {
        return nullptr;
    }
    buffer->storageStart = static_cast<uint8_t *>(malloc(size));
    if (buffer->storageStart == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->referenceCount = 1;
    buffer->ownsStorage = 1;
    buffer->position = buffer->dataEnd = buffer->storageStart;
    buffer->storageEnd = buffer->storageStart + size;
    return buffer;
}

// Only the last release frees anything, and the storage is freed only when ownsStorage says this
// buffer allocated it.
void releaseBuffer(StreamBuffer *buffer) {
    if (buffer == nullptr || --buffer->referenceCount > 0) {
        return;
    }
    if (buffer->ownsStorage) {
        free(buffer->storageStart);
    }
    delete buffer;
}

// Moves the unread bytes to the front, grows a full buffer, then reads as much as fits.
bool refill(FileStream *stream) {
    if (stream->mode != FILESTREAM_READ || stream->errorFlag) {
        return false;
    }
    StreamBuffer *b = stream->buffer;
    const size_t unread = size_t(b->dataEnd - b->position);
    // Unread bytes slide to the front so the read below can fill the whole tail of the storage.
    if (unread > 0 && b->position != b->storageStart) {
        memmove(b->storageStart, b->position, unread);
    }
    b->position = b->storageStart;
    b->dataEnd = b->storageStart + unread;
    // Storage doubles only when every byte in it is still unread. For example, 1024 unread bytes
    // in 1024 bytes of storage become 1024 unread in 2048, leaving 1024 bytes for the read.
    if (b->dataEnd == b->storageEnd) {
        const size_t size = size_t(b->storageEnd - b->storageStart);
        uint8_t *grown = static_cast<uint8_t *>(malloc(size * 2));
        if (grown == nullptr) {
            stream->errorFlag = 1;
            return false;
        }
        memcpy(grown, b->storageStart, size);
        free(b->storageStart);
        b->storageStart = b->position = grown;
        b->dataEnd = grown + size;
        b->storageEnd = grown + size * 2;
    }
    const size_t got = fread(b->dataEnd, 1, size_t(b->storageEnd - b->dataEnd), stream->file);
    // End of file and a read error both give zero bytes and set the error flag the same way.
    if (got == 0) {
        stream->errorFlag = 1;
        return false;
    }
    b->dataEnd += got;
    return true;
}

// Opens a file for reading only when it is a regular file. The open does not wait (a FIFO without a
// writer would block it forever) and the kind is judged on what was opened, not on the name.
FILE *openRegularFile(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    // The O_NONBLOCK used for the open is removed again, so later reads wait for data as ordinary
    // reads do.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the FILE owns the descriptor and fclose closes it; on failure it is closed here.
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

// A stream over path opened with the C library's openMode, as a read or a write stream.
FileStream *openStream(const char *path, const char *openMode, uint8_t streamMode) {
    if (path == nullptr) {
        return nullptr;
    }
    FileStream *stream = new (std::nothrow) FileStream{};
    if (stream == nullptr) {
        return nullptr;
    }
    stream->referenceCount = 1;
    stream->kind = 0;
    stream->errorFlag = 0;
    stream->buffer = createBuffer(kInitialStorage);
    if (stream->buffer == nullptr) {
        delete stream;
        return nullptr;
    }
    stream->mode = streamMode;
    stream->file = streamMode == FILESTREAM_READ ? openRegularFile(path) : fopen(path, openMode);
    if (stream->file == nullptr) {
        releaseBuffer(stream->buffer);
        delete stream;
        return nullptr;
    }
    return stream;
}

}  // namespace

FileStream *FileStream_open(const char *path, int mode) {
    if (mode == FILESTREAM_READ) {
        return openStream(path, "rb", FILESTREAM_READ);
    }
    // Mode 1 truncates with "wb", and every other non-read value appends with "ab"; both become
    // write streams.
    return openStream(path, mode == FILESTREAM_WRITE ? "wb" : "ab", FILESTREAM_WRITE);
}

FileStream *FileStream_create(const char *path) {
    // "x": the file is created, exclusively (O_CREAT | O_EXCL), which also refuses a link in its place.
    return openStream(path, "wxb", FILESTREAM_WRITE);
}

void FileStream_close(FileStream *stream) {
    // Earlier references only decrement the count; the last one flushes, closes and frees.
    if (stream == nullptr || --stream->referenceCount > 0) {
        return;
    }
    if (stream->mode == FILESTREAM_WRITE) {
        (void)FileStream_flush(stream);  // closing reports nothing: a writer that must know flushes first
    }
    fclose(stream->file);
    releaseBuffer(stream->buffer);
    delete stream;
}

int FileStream_readByte(FileStream *stream, uint8_t *out) {
    // out is zeroed before any check, so a caller that ignores the result reads 0 on every
    // failure.
    if (out != nullptr) {
        *out = 0;
    }
    // A set error flag also stops reads of bytes still buffered: after a failed seek they belong to
    // the old position.
    if (stream == nullptr || out == nullptr || stream->mode != FILESTREAM_READ || stream->errorFlag) {
        return 0;
    }
    StreamBuffer *b = stream->buffer;
    if (b->position == b->dataEnd && !refill(stream)) {
        return 0;
    }
    *out = *b->position++;
    return 1;
}

int32_t FileStream_read(FileStream *stream, void *destination, int32_t n) {
    if (stream == nullptr || destination == nullptr || n <= 0 || stream->mode != FILESTREAM_READ || stream->errorFlag) {
        return -1;
    }
    uint8_t *out = static_cast<uint8_t *>(destination);
    StreamBuffer *b = stream->buffer;
    int32_t copied = 0;
    while (copied < n) {
        const size_t wanted = size_t(n - copied);
        // The direct path needs an empty buffer, so buffered bytes are always handed out first and
        // order is kept. For example, a 5000-byte request on an empty 1024-byte buffer goes
        // straight to fread.
        if (b->position == b->dataEnd && wanted >= size_t(b->storageEnd - b->storageStart)) {
            // A request of at least a buffer's worth goes straight from the file into the destination.
            // A short count means the end of the file, which a refill would meet next: the error flag is
            // set as it would be.
            const size_t got = fread(out + copied, 1, wanted, stream->file);
            copied += int32_t(got);
            if (got < wanted) {
                stream->errorFlag = 1;
                break;
            }
            continue;
        }
        if (b->position == b->dataEnd && !refill(stream)) {
            break;
        }
        // Whole runs of the buffer at once; the result is that of a byte-by-byte copy.
        const int32_t run = int32_t(std::min<std::ptrdiff_t>(b->dataEnd - b->position, n - copied));
        memcpy(out + copied, b->position, size_t(run));
        b->position += run;
        copied += run;
    }
    // A partial count is returned as it is; -1 means not one byte was copied.
    return copied > 0 ? copied : -1;
}

int32_t FileStream_readLine(FileStream *stream, char *destination, int32_t size) {
    if (destination != nullptr && size > 0) {
        memset(destination, 0, size_t(size));
    }
    if (stream == nullptr || destination == nullptr || size <= 0 || stream->mode != FILESTREAM_READ) {
        return -1;
    }
    StreamBuffer *b = stream->buffer;
    int32_t index = 0;
    int32_t taken = 0;
    uint8_t byte = 0;
    // One byte is kept for the terminator, so a size of 1 reads nothing and returns -1.
    while (index < size - 1 && FileStream_readByte(stream, &byte)) {
        ++taken;
        if (byte == '\r') {
            // A line feed right after the carriage return belongs to the same line end.
            if (b->position != b->dataEnd || refill(stream)) {
                if (*b->position == '\n') {
                    // This LF is consumed without being counted in taken.
                    ++b->position;
                }
            }
            break;
        }
        if (byte == '\n') {
            break;
        }
        destination[index++] = char(byte);
    }
    destination[index] = '\0';
    return taken > 0 ? taken : -1;
}

int32_t FileStream_write(FileStream *stream, const void *source, int32_t n) {
    if (stream == nullptr || source == nullptr || n <= 0) {
        return -1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(source);
    StreamBuffer *b = stream->buffer;
    int32_t accepted = 0;
    while (accepted < n) {
        if (stream->errorFlag || stream->mode != FILESTREAM_WRITE) {
            break;
        }
        // For example, 2500 bytes into an empty 1024-byte buffer copy 1024, flush, copy 1024,
        // flush, and leave 452 bytes buffered until the next flush or close.
        if (b->dataEnd == b->storageEnd && !FileStream_flush(stream)) {
            break;
        }
        const int32_t run = int32_t(std::min<std::ptrdiff_t>(b->storageEnd - b->dataEnd, n - accepted));
        memcpy(b->dataEnd, in + accepted, size_t(run));
        b->dataEnd += run;
        accepted += run;
    }
    return accepted > 0 ? accepted : -1;
}

int32_t FileStream_printf(FileStream *stream, const char *format, ...) {
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    char local[kLocalFormatBuffer];
    va_list args;
    va_start(args, format);
    va_list again;
    // The copy is needed because the first vsnprintf consumes args and a second pass follows when
    // the text does not fit.
    va_copy(again, args);
    const int length = vsnprintf(local, sizeof local, format, args);
    va_end(args);
    int32_t result = -1;
    if (length < 0) {
        result = -1;
    } else if (length < kLocalFormatBuffer) {
        // An empty result gives -1, as FileStream_write does for n = 0.
        result = length == 0 ? -1 : FileStream_write(stream, local, length);
    } else {
        // length excludes the NUL, so length + 1 bytes hold the text exactly; the NUL is not
        // written to the file.
        char *heap = static_cast<char *>(malloc(size_t(length) + 1));
        if (heap != nullptr) {
            vsnprintf(heap, size_t(length) + 1, format, again);
            result = FileStream_write(stream, heap, length);
            free(heap);
        }
    }
    va_end(again);
    return result;
}

int FileStream_flush(FileStream *stream) {
    if (stream == nullptr || stream->errorFlag || stream->mode != FILESTREAM_WRITE) {
        return 0;
    }
    StreamBuffer *b = stream->buffer;
    // position advances by what fwrite took, so a short write continues from the first byte not
    // yet taken.
    while (b->position < b->dataEnd) {
        const size_t written = fwrite(b->position, 1, size_t(b->dataEnd - b->position), stream->file);
        if (written == 0) {
            stream->errorFlag = 1;
            return 0;
        }
        b->position += written;
    }
    b->position = b->dataEnd = b->storageStart;
    // fflush hands the C library's own buffer to the system; nothing here syncs to disk.
    if (fflush(stream->file) != 0) {
        stream->errorFlag = 1;
        return 0;
    }
    return 1;
}

int64_t FileStream_tell(FileStream *stream) {
    if (stream == nullptr || stream->errorFlag) {
        return -1;
    }
    const long position = ftell(stream->file);
    if (position < 0) {
        stream->errorFlag = 1;
        return -1;
    }
    const StreamBuffer *b = stream->buffer;
    const int64_t buffered = b->dataEnd - b->position;
    // A read stream's file position lies past its unread bytes, and a write stream's lies short of
    // its pending ones. For example, after a 1024-byte refill with 24 bytes consumed, ftell gives
    // 1024 and 1000 bytes are unread, so the result is 24.
    return stream->mode == FILESTREAM_READ ? position - buffered : position + buffered;
}

int64_t FileStream_seek(int32_t offset, int origin, FileStream *stream) {
    if (stream == nullptr || stream->errorFlag) {
        return -1;
    }
    // Any origin other than 1 or 2 counts from the start.
    const int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    if (fseek(stream->file, offset, whence) != 0) {
        stream->errorFlag = 1;
        return -1;
    }
    const long position = ftell(stream->file);
    if (position < 0) {
        stream->errorFlag = 1;
        return -1;
    }
    // Emptying the buffer makes the next read refill from the new position.
    stream->buffer->position = stream->buffer->dataEnd = stream->buffer->storageStart;
    return position;
}

// A read returning 0 or -1 ends the loop, and the result counts only the bytes stored.
size_t FileStream_readUpTo(int fd, void *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, static_cast<char *>(buffer) + got, size - got);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    return got;
}
