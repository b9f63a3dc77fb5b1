// Buffered file stream: every file read and write of the tool. Failures are return values; a stream
// carries a one-way error flag that a failed refill (end of file included), write, seek or tell sets.
#pragma once

#include <cstdint>
#include <cstdio>

// Buffer of a stream: storage start <= position <= data end <= storage end.
struct StreamBuffer {
    int32_t referenceCount;
    int32_t ownsStorage;
    uint8_t *storageStart;
    uint8_t *position;  // read: next unread byte; write: first byte not yet handed to the file
    uint8_t *dataEnd;   // read: end of the bytes read; write: end of the bytes written by the caller
    uint8_t *storageEnd;
};

enum FileStreamMode : uint8_t { FILESTREAM_READ = 0, FILESTREAM_WRITE = 1, FILESTREAM_APPEND = 2 };

struct FileStream {
    uint8_t referenceCount;  // 1 after opening
    uint8_t kind;            // always 0: backed by a file
    uint8_t mode;            // 0 = read, 1 = write (append streams are write streams)
    int32_t errorFlag;       // 0 normally; once 1, reads, writes, flush, seek and tell fail
    StreamBuffer *buffer;
    FILE *file;
};

// Opens path byte for byte: mode 0 reads, 1 creates or empties for writing, any other value appends.
// A read stream is opened only on a regular file (a FIFO, device or folder gives null at once, without
// waiting). Returns a new stream (1024-byte buffer) or null; nothing stays allocated on failure.
FileStream *FileStream_open(const char *path, int mode);

// Creates path as a new file and opens it for writing, like mode 1: fails (null) when anything is there
// already, a file or a link (a link is never followed). Returns a new stream or null.
FileStream *FileStream_create(const char *path);

// Drops the reference; at 0 flushes a write stream (a failed final flush is not reported), closes the
// file and frees the stream. Null is ignored.
void FileStream_close(FileStream *stream);

// Reads one byte: 1 and the byte, or 0 with *out set to 0.
[[nodiscard]] int FileStream_readByte(FileStream *stream, uint8_t *out);

// Reads from the open descriptor fd into buffer until size bytes are there, the file ends or a read fails: the
// count read. For a file the caller opened itself, to check it first (its owner, its type, its real size).
size_t FileStream_readUpTo(int fd, void *buffer, size_t size);

// Copies up to n bytes: the count copied (1..n), or -1 when none could be read, an argument is null or
// n is 0. Reading exactly to the end of the file leaves the error flag clear; one byte more sets it.
[[nodiscard]] int32_t FileStream_read(FileStream *stream, void *destination, int32_t n);

// Reads one line into destination (all size bytes cleared first, at most size - 1 stored, the ending
// CR, LF or CR LF not stored). Returns the bytes taken for the line (counting the CR or LF that ended
// it, not an LF after a CR), or -1 when no byte could be taken.
[[nodiscard]] int32_t FileStream_readLine(FileStream *stream, char *destination, int32_t size);

// Appends n bytes, handing them to the file in pieces of 1024: the count accepted (1..n), or -1 when
// none was accepted, an argument is null or n is 0.
[[nodiscard]] int32_t FileStream_write(FileStream *stream, const void *source, int32_t n);

// Formats and writes: the result of FileStream_write, or -1 for a null stream or format or no memory.
[[nodiscard]] int32_t FileStream_printf(FileStream *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the pending bytes of a write stream: 1 on success, 0 on failure.
[[nodiscard]] int FileStream_flush(FileStream *stream);

// Logical position in bytes (file position corrected by the buffered bytes), or -1.
int64_t FileStream_tell(FileStream *stream);

// Seeks a read stream (origin 0 = start, 2 = end of file) and empties its buffer: the new absolute
// position, or -1 (the error flag is then set).
[[nodiscard]] int64_t FileStream_seek(int32_t offset, int origin, FileStream *stream);
