// Bounds-checked little-endian access to byte buffers from files and from the unit, and the byte sum.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the u32 at offset; returns false (and leaves *out unchanged) when offset + 4 exceeds size.
inline bool Bytes_readU32(const uint8_t *buffer, size_t size, size_t offset, uint32_t *out) {
    if (buffer == nullptr || offset > size || size - offset < 4) {
        return false;
    }
    const uint8_t *p = buffer + offset;
    *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

// Reads the u16 at offset; returns false when offset + 2 exceeds size.
inline bool Bytes_readU16(const uint8_t *buffer, size_t size, size_t offset, uint16_t *out) {
    if (buffer == nullptr || offset > size || size - offset < 2) {
        return false;
    }
    *out = uint16_t(buffer[offset] | buffer[offset + 1] << 8);
    return true;
}

// The u32 at offset, or 0 when it lies outside the buffer.
inline uint32_t Bytes_u32(const uint8_t *buffer, size_t size, size_t offset) {
    uint32_t value = 0;
    Bytes_readU32(buffer, size, offset, &value);
    return value;
}

// Writes value at offset; returns false when offset + 4 exceeds size.
inline bool Bytes_writeU32(uint8_t *buffer, size_t size, size_t offset, uint32_t value) {
    if (buffer == nullptr || offset > size || size - offset < 4) {
        return false;
    }
    uint8_t *p = buffer + offset;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
    return true;
}

// Writes value at offset; returns false when offset + 2 exceeds size.
inline bool Bytes_writeU16(uint8_t *buffer, size_t size, size_t offset, uint16_t value) {
    if (buffer == nullptr || offset > size || size - offset < 2) {
        return false;
    }
    buffer[offset] = uint8_t(value);
    buffer[offset + 1] = uint8_t(value >> 8);
    return true;
}

// Reads the byte at offset; returns false when offset lies outside the buffer.
inline bool Bytes_readU8(const uint8_t *buffer, size_t size, size_t offset, uint8_t *out) {
    if (buffer == nullptr || offset >= size) {
        return false;
    }
    *out = buffer[offset];
    return true;
}

// Writes the byte at offset; returns false when offset lies outside the buffer.
inline bool Bytes_writeU8(uint8_t *buffer, size_t size, size_t offset, uint8_t value) {
    if (buffer == nullptr || offset >= size) {
        return false;
    }
    buffer[offset] = value;
    return true;
}

// Copies the text of a fixed field of width bytes at offset (up to its first NUL; a field without a
// NUL gives all width bytes) into destination, cut to capacity - 1 bytes and NUL-terminated.
// Returns false (destination empty when capacity > 0) when the field lies outside the buffer.
inline bool Bytes_readText(const uint8_t *buffer, size_t size, size_t offset, size_t width, char *destination,
                           size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return false;
    }
    destination[0] = '\0';
    if (buffer == nullptr || offset > size || size - offset < width) {
        return false;
    }
    size_t length = 0;
    while (length < width && length < capacity - 1 && buffer[offset + length] != 0) {
        destination[length] = char(buffer[offset + length]);
        ++length;
    }
    destination[length] = '\0';
    return true;
}

// Stores text (length bytes, no NUL inside) in the fixed field of width bytes at offset, zero-filling
// the rest of the field. Returns false and changes nothing when the text needs more than width - 1
// bytes or the field lies outside the buffer.
inline bool Bytes_writeText(uint8_t *buffer, size_t size, size_t offset, size_t width, const char *text,
                            size_t length) {
    if (buffer == nullptr || offset > size || size - offset < width || width == 0 || length > width - 1 ||
        (text == nullptr && length > 0)) {
        return false;
    }
    for (size_t i = 0; i < width; ++i) {
        buffer[offset + i] = i < length ? uint8_t(text[i]) : 0;
    }
    return true;
}

// Byte sum: the sum of the unsigned bytes modulo 2^32 (command blocks, unit records, database header).
inline uint32_t Bytes_sum(const uint8_t *data, size_t length) {
    // Blocks of a fixed size let the compiler add many bytes at once; an update sums megabytes.
    constexpr size_t kBlock = 64;
    uint32_t sum = 0;
    size_t i = 0;
    for (; length - i >= kBlock; i += kBlock) {
        uint32_t block = 0;
        for (size_t j = 0; j < kBlock; ++j) {
            block += data[i + j];
        }
        sum += block;
    }
    for (; i < length; ++i) {
        sum += data[i];
    }
    return sum;
}

// Record marker of valid unit records, the application flag record, the database header and the
// program table's sub-header.
inline constexpr uint32_t kRecordMarker = 0x12345678u;
