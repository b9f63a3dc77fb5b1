/*
 * Reads and writes fields of the main-setting and extended blocks by byte offset. It also converts
 * each block to and from its stored form, a u32 byte sum followed by the block bytes. Loading
 * checks the sum and the record marker before anything is copied, so a rejected stored form leaves
 * the block unchanged. Storing writes the sum and the bytes without checking the marker.
 */
#include "common_k27/UnitRecords.h"

#include "base/Bytes.h"

#include <cstring>

namespace {

// A stored block is valid when its leading byte sum matches the block and the block ends with the marker.
bool storedBlockValid(const uint8_t *stored, size_t size, size_t blockSize, size_t markerOffset) {
    // The size check comes first so that the sum and marker reads stay inside stored; a
    // main-setting block needs at least 4 + 231 = 235 bytes.
    if (stored == nullptr || size < 4 + blockSize) {
        return false;
    }
    const uint8_t *block = stored + 4;
    // The sum covers only the block bytes after the leading word, not the word itself.
    return Bytes_u32(stored, size, 0) == Bytes_sum(block, blockSize) &&
           Bytes_u32(block, blockSize, markerOffset) == kRecordMarker;
}

bool storeBlock(const uint8_t *block, size_t blockSize, uint8_t *stored, size_t size) {
    if (block == nullptr || stored == nullptr || size < 4 + blockSize) {
        return false;
    }
    // The marker bytes are stored as the caller left them, so a block without the marker stores
    // fine but will later fail to load.
    Bytes_writeU32(stored, size, 0, Bytes_sum(block, blockSize));
    memcpy(stored + 4, block, blockSize);
    return true;
}

}  // namespace

uint32_t MainSettingBlock_word(const MainSettingBlock *block, MainSettingWord field) {
    // A null block reads as 0, the same value as a zero field.
    return block ? Bytes_u32(block->bytes, kMainSettingBlockSize, field) : 0;
}

void MainSettingBlock_setWord(MainSettingBlock *block, MainSettingWord field, uint32_t value) {
    if (block != nullptr) {
        Bytes_writeU32(block->bytes, kMainSettingBlockSize, field, value);
    }
}

uint8_t MainSettingBlock_byte(const MainSettingBlock *block, MainSettingByte field) {
    // Stays 0 when the block is null or the read does not set it.
    uint8_t value = 0;
    if (block != nullptr) {
        Bytes_readU8(block->bytes, kMainSettingBlockSize, field, &value);
    }
    return value;
}

void MainSettingBlock_setByte(MainSettingBlock *block, MainSettingByte field, uint8_t value) {
    if (block != nullptr) {
        Bytes_writeU8(block->bytes, kMainSettingBlockSize, field, value);
    }
}

bool MainSettingBlock_hasMarker(const MainSettingBlock *block) {
    return MainSettingBlock_word(block, MAIN_SETTING_MARKER) == kRecordMarker;
}

void MainSettingBlock_boardNameText(const MainSettingBlock *block, char *destination, size_t capacity) {
    if (block == nullptr) {
        if (destination != nullptr && capacity > 0) {
            destination[0] = '\0';
        }
        return;
    }
    Bytes_readText(block->bytes, kMainSettingBlockSize, MAIN_SETTING_BOARD_NAME, 4, destination, capacity);
}

bool MainSettingBlock_load(MainSettingBlock *block, const uint8_t *stored, size_t size) {
    if (block == nullptr || !storedBlockValid(stored, size, kMainSettingBlockSize, kMainSettingMarkerOffset)) {
        return false;
    }
    memcpy(block->bytes, stored + 4, kMainSettingBlockSize);
    return true;
}

bool MainSettingBlock_store(const MainSettingBlock *block, uint8_t *stored, size_t size) {
    return block != nullptr && storeBlock(block->bytes, kMainSettingBlockSize, stored, size);
}

bool ExtendedBlock_hasMarker(const ExtendedBlock *block) {
    // The extended block has no field enum, so the marker is read at its fixed offset directly.
    return block != nullptr && Bytes_u32(block->bytes, kExtendedBlockSize, kExtendedMarkerOffset) == kRecordMarker;
}

bool ExtendedBlock_load(ExtendedBlock *block, const uint8_t *stored, size_t size) {
    if (block == nullptr || !storedBlockValid(stored, size, kExtendedBlockSize, kExtendedMarkerOffset)) {
        return false;
    }
    memcpy(block->bytes, stored + 4, kExtendedBlockSize);
    return true;
}

bool ExtendedBlock_store(const ExtendedBlock *block, uint8_t *stored, size_t size) {
    return block != nullptr && storeBlock(block->bytes, kExtendedBlockSize, stored, size);
}
