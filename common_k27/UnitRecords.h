// The unit's main-setting block (board, program version and flash layout) and extended block (network
// settings of settings forms other than 3). Both are stored in flash behind their own u32 byte sum and
// are valid when the sum matches and their last four bytes hold the record marker.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMainSettingBlockSize = 231;
inline constexpr size_t kExtendedBlockSize = 178;
inline constexpr size_t kMainSettingMarkerOffset = 227;
inline constexpr size_t kExtendedMarkerOffset = 174;
// Size of a stored block: the u32 byte sum and the block.
inline constexpr size_t kStoredMainSettingSize = 4 + kMainSettingBlockSize;
inline constexpr size_t kStoredExtendedSize = 4 + kExtendedBlockSize;

struct MainSettingBlock {
    uint8_t bytes[kMainSettingBlockSize];
};

struct ExtendedBlock {
    uint8_t bytes[kExtendedBlockSize];
};

// u32 fields of the main-setting block, by byte offset. Bytes not named here are carried over unchanged.
enum MainSettingWord : uint32_t {
    MAIN_SETTING_VERSION = 0,
    MAIN_SETTING_BOARD_NAME = 4,  // four characters, also compared as one u32 (0 = none)
    MAIN_SETTING_PROGRAM_VERSION = 8,
    MAIN_SETTING_SETTINGS_LEVEL = 13,  // the configure command refuses a value above 420
    MAIN_SETTING_FLASH_SIZE = 59,
    MAIN_SETTING_SERVER_ADDRESS = 63,
    MAIN_SETTING_SERVER_SIZE = 67,
    MAIN_SETTING_UPDATE_TOOL_ADDRESS = 71,
    MAIN_SETTING_UPDATE_TOOL_SIZE = 75,
    MAIN_SETTING_VOICE_ADDRESS = 79,
    MAIN_SETTING_VOICE_SIZE = 83,
    MAIN_SETTING_RADAR_MUTE_ADDRESS = 87,
    MAIN_SETTING_RADAR_MUTE_SIZE = 91,
    MAIN_SETTING_GPS_ADDRESS = 95,
    MAIN_SETTING_GPS_SIZE = 99,
    MAIN_SETTING_DATA_BASE = 103,
    MAIN_SETTING_LEADING_SIZE = 107,
    MAIN_SETTING_USED_END = 111,  // end of the used flash
    MAIN_SETTING_TRACK_ADDRESS = 115,
    MAIN_SETTING_TRACK_SIZE = 119,
    MAIN_SETTING_OLED_ADDRESS = 123,
    MAIN_SETTING_OLED_SIZE = 127,
    MAIN_SETTING_MARKER = 227,
};

// 8-bit fields of the main-setting block, by byte offset.
enum MainSettingByte : uint32_t {
    MAIN_SETTING_BYTE_12 = 12,
    MAIN_SETTING_BYTE_17 = 17,
    MAIN_SETTING_UPDATE_TOOL_PRESENT = 18,
    MAIN_SETTING_VOICE_VARIANT = 19,
    MAIN_SETTING_BYTE_20 = 20,
    MAIN_SETTING_ALT_GPS = 21,           // alternative gps set
    MAIN_SETTING_ALT_VOICE_FAMILY = 22,  // alternative voice family
};

uint32_t MainSettingBlock_word(const MainSettingBlock *block, MainSettingWord field);
void MainSettingBlock_setWord(MainSettingBlock *block, MainSettingWord field, uint32_t value);
uint8_t MainSettingBlock_byte(const MainSettingBlock *block, MainSettingByte field);
void MainSettingBlock_setByte(MainSettingBlock *block, MainSettingByte field, uint8_t value);

// True when bytes 227..230 hold the record marker.
bool MainSettingBlock_hasMarker(const MainSettingBlock *block);

// The board name as text: its four bytes up to the first zero byte (at most 4 characters, cut to
// capacity - 1), NUL-terminated.
void MainSettingBlock_boardNameText(const MainSettingBlock *block, char *destination, size_t capacity);

// Takes the block from its stored form (u32 byte sum, then the 231 bytes) when the sum matches and the
// marker is present: true and *block replaced; otherwise false and *block unchanged (also when size is
// below kStoredMainSettingSize).
[[nodiscard]] bool MainSettingBlock_load(MainSettingBlock *block, const uint8_t *stored, size_t size);

// Writes the stored form (byte sum of the 231 bytes at 0, the bytes at 4) into the first
// kStoredMainSettingSize bytes of stored; the rest is left as it is. False when size is too small.
bool MainSettingBlock_store(const MainSettingBlock *block, uint8_t *stored, size_t size);

// True when bytes 174..177 hold the record marker.
bool ExtendedBlock_hasMarker(const ExtendedBlock *block);

// As MainSettingBlock_load, for the 178-byte extended block.
[[nodiscard]] bool ExtendedBlock_load(ExtendedBlock *block, const uint8_t *stored, size_t size);

// As MainSettingBlock_store, for the 178-byte extended block.
bool ExtendedBlock_store(const ExtendedBlock *block, uint8_t *stored, size_t size);
