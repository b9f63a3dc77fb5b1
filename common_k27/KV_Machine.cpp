// Connecting to the unit and reading its device information.
#include "common_k27/KV_Machine.h"

#include "base/Bytes.h"
#include "base/FileStream.h"
#include "base/Log.h"
#include "base/TextUtil.h"

#include <cstdlib>
#include <cstring>

namespace {

// The mode flag goes to KV_Hid_read unchanged. Only readDate uses the data mode. Every block,
// record and settings read here uses the plain mode.
constexpr uint32_t kReadModePlain = 0;
constexpr uint32_t kReadModeData = 1;
// Log texts are cut at 511 characters, information file texts at 99.
constexpr size_t kLogTextSize = 512;
constexpr size_t kFileTextSize = 100;
// formatInfoLine has eleven explicit cases for indexes 0 to 10, and its default case prints index
// 11, so both loops emit exactly twelve lines.
constexpr int kInfoLineCount = 12;

// Update-tool presence texts, GBK: "错" (no valid block), "有" (present), "无" (absent).
constexpr char kUpdateTextNoBlock[] = "\xB4\xED";
constexpr char kUpdateTextPresent[] = "\xD3\xD0";
constexpr char kUpdateTextAbsent[] = "\xCE\xDE";

// Where the data areas are, as the unit's main-setting block (or the fixed layout) tells.
struct DataLayout {
    uint32_t voiceAddress;
    // A size of zero means the voice date is not read. The radar-mute and GPS sizes follow the
    // same rule.
    uint32_t voiceSize;
    uint32_t radarMuteAddress;
    uint32_t radarMuteSize;
    uint32_t gpsAddress;
    uint32_t gpsSize;
    uint32_t clientAddress;
    uint32_t extendedAddress;  // 0: no extended block to read
};

// Copies only the three address and size pairs. The caller sets clientAddress and extendedAddress
// itself, because they depend on which layout supplied the block.
void takeAreas(const MainSettingBlock *block, DataLayout *layout) {
    layout->voiceAddress = MainSettingBlock_word(block, MAIN_SETTING_VOICE_ADDRESS);
    layout->voiceSize = MainSettingBlock_word(block, MAIN_SETTING_VOICE_SIZE);
    layout->radarMuteAddress = MainSettingBlock_word(block, MAIN_SETTING_RADAR_MUTE_ADDRESS);
    layout->radarMuteSize = MainSettingBlock_word(block, MAIN_SETTING_RADAR_MUTE_SIZE);
    layout->gpsAddress = MainSettingBlock_word(block, MAIN_SETTING_GPS_ADDRESS);
    layout->gpsSize = MainSettingBlock_word(block, MAIN_SETTING_GPS_SIZE);
}

// Reads the stored main-setting block at address; true when it was read and valid (then copied).
bool loadMainSetting(UnitDevice *device, uint32_t address) {
    // One flash unit, so KV_Machine_readFlash reads it without padding. The && skips
    // MainSettingBlock_load when the read fails.
    uint8_t stored[kFlashUnit];
    return KV_Machine_readFlash(device, address, stored, sizeof stored, kReadModePlain) &&
           MainSettingBlock_load(&device->mainSetting, stored, sizeof stored);
}

// Reads the date word of the area at address into *date; leaves it zero when the read fails.
void readDate(UnitDevice *device, uint32_t address, size_t wordOffset, CalendarRecord *date) {
    // Reads a whole flash unit in data mode. wordOffset is the byte offset of the seconds word
    // inside that unit: the voice area uses 4 and the others use 0. When the read fails, the
    // caller's zeroed record stays as it is.
    uint8_t head[kFlashUnit];
    if (KV_Machine_readFlash(device, address, head, sizeof head, kReadModeData)) {
        SecondsToCalendar(Bytes_u32(head, sizeof head, wordOffset), date);
    }
}

// The caller clears mainSetting first, so a board-name word of 0 here means no main-setting block
// supplied one. That drives the fallback to the classic layout and to the fixed sizes.
uint32_t boardName(const UnitDevice *device) {
    return MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_BOARD_NAME);
}

// One line of the device information (index 0..11) with its value texts built in buffers of textSize.
void formatInfoLine(const UnitDevice *device, int index, size_t textSize, char *line, size_t lineSize) {
    const MainSettingBlock *block = &device->mainSetting;
    char text[kLogTextSize];
    // The value texts are limited to the smaller of textSize and the local buffer. The file passes
    // 100, so a value is cut at 99 characters. The log passes 512, the whole buffer. Callers size
    // line at textSize + 64 to leave room for the label.
    const size_t capacity = textSize < sizeof text ? textSize : sizeof text;
    switch (index) {
    case 0:
        Text_format(line, lineSize, "502:%d\n", int(device->layout502));
        break;
    case 1:
        Text_format(line, lineSize, "boot:%d\n", int(device->bootVersion));
        break;
    case 2:
        Text_format(line, lineSize, "flash size:%d\n", int(device->flashSize));
        break;
    case 3:
        Text_format(line, lineSize, "main setting version:%d\n",
                    int(MainSettingBlock_word(block, MAIN_SETTING_VERSION)));
        break;
    case 4:
        Text_format(line, lineSize, "broad name:%s\n", KV_Machine_boardNameText(device, text, capacity));
        break;
    case 5:
        Text_format(text, capacity, "%u", MainSettingBlock_word(block, MAIN_SETTING_PROGRAM_VERSION));
        Text_format(line, lineSize, "program version:%s\n", text);
        break;
    case 6:
        Text_format(line, lineSize, "client:%s\n", KV_Machine_clientName(device, text, capacity));
        break;
    case 7:
        Text_format(line, lineSize, "gps version:%s;size:%d\n", KV_Machine_dateText(device->gpsDate, text, capacity),
                    int(MainSettingBlock_word(block, MAIN_SETTING_GPS_SIZE)));
        break;
    case 8:
        Text_format(line, lineSize, "voice version:%s;size:%d\n",
                    KV_Machine_dateText(device->voiceDate, text, capacity),
                    int(MainSettingBlock_word(block, MAIN_SETTING_VOICE_SIZE)));
        break;
    case 9:
        Text_format(line, lineSize, "radar mute version:%s;size:%d\n",
                    KV_Machine_dateText(device->radarMuteDate, text, capacity),
                    int(MainSettingBlock_word(block, MAIN_SETTING_RADAR_MUTE_SIZE)));
        break;
    case 10:
        Text_format(line, lineSize, "update version:%s;size:%d\n", KV_Machine_updateText(device, text, capacity),
                    int(MainSettingBlock_word(block, MAIN_SETTING_UPDATE_TOOL_SIZE)));
        break;
    default:
        // Index 11 and any index out of range land here.
        Text_format(text, capacity, "%u", MainSettingBlock_word(block, MAIN_SETTING_SERVER_SIZE));
        Text_format(line, lineSize, "server version:%s;size:%d\n", text,
                    int(MainSettingBlock_word(block, MAIN_SETTING_UPDATE_TOOL_SIZE)));
        break;
    }
}

}  // namespace

// Detaches before checking opener and path, so any earlier handle is closed even when the call
// then fails. The transport is then left unconnected.
bool KV_Machine_connect(UnitDevice *device, const char *path) {
    if (device == nullptr || device->transport == nullptr) {
        return false;
    }
    KV_Hid_detach(device->transport);
    if (device->portOpener == nullptr || path == nullptr) {
        return false;
    }
    // KV_Hid_open returns null when the opener gave no channel.
    HidHandle *handle = KV_Hid_open(ReportTrace_wrap(device->portOpener->open(path), device->recorder, path));
    // Attaching a null handle still leaves the transport unconnected, which is the state every
    // failure here should leave.
    KV_Hid_attach(device->transport, handle);
    // Reading the device information needs the attached handle. If the unit is refused,
    // getDeveiceInfo detaches it again.
    return handle != nullptr && KV_Machine_getDeveiceInfo(device);
}

bool KV_Machine_readFlash(UnitDevice *device, uint32_t address, uint8_t *destination, uint32_t length, uint32_t mode) {
    if (!UnitDevice_isConnected(device) || destination == nullptr) {
        return false;
    }
    // KV_Hid_read accepts only multiples of 256. A length of 300 is raised to 512: all 512 bytes
    // go into work and only the first 300 are copied out.
    const uint64_t padded = Flash_wholeUnits(length);
    // The rounding is done in 64 bits. A length above 0xFFFFFF00 rounds to 2^32, which the 32-bit
    // read length cannot carry, so the read is refused.
    if (padded > UINT32_MAX) {
        return false;
    }
    // A zero length allocates one byte, so malloc is never asked for zero bytes.
    uint8_t *work = static_cast<uint8_t *>(std::malloc(padded > 0 ? size_t(padded) : 1));
    if (work == nullptr) {
        return false;
    }
    const bool read = KV_Hid_read(device->transport, address, work, uint32_t(padded), mode) == HID_OK;
    if (read) {
        std::memcpy(destination, work, length);
    }
    std::free(work);
    return read;
}

bool KV_Machine_getDeveiceInfo(UnitDevice *device) {
    if (device == nullptr || device->transport == nullptr) {
        return false;
    }
    Progress_prepare(device, PROGRESS_MODE_OFF, nullptr);
    device->layout502 = 0;

    // The boot version is stored in the transport before any flash read. KV_Hid_readReply honours
    // a reply's refusal status only when that stored version is at least 1046.
    device->bootVersion = KV_Hid_getBootVersion(device->transport);
    device->transport->bootVersion = device->bootVersion;
    // Older boot versions are not asked for the flash size and get the default.
    device->flashSize = device->bootVersion >= kFlashSizeBootVersion ? KV_Hid_getFlashSize(device->transport)
                                                                     : kDefaultFlashSize;

    // The cleared block gives a board-name word of 0 when no block loads. The cleared extended
    // block stands for "no network settings".
    std::memset(&device->mainSetting, 0, sizeof device->mainSetting);
    std::memset(&device->extendedBlock, 0, sizeof device->extendedBlock);
    // Defaults are the fixed area addresses with zero sizes, the classic client address and no
    // extended block.
    DataLayout layout{kFixedVoiceAddress, 0, kFixedRadarMuteAddress, 0, kFixedGpsAddress, 0, kClientAddressClassic, 0};

    // The 502 layout is tried first. If its block loads but holds board name 0, the classic block
    // below replaces areas, client and extended address. layout502 stays 1 in that case, so the
    // settings record is still read from the 502 address.
    if (loadMainSetting(device, kMainSettingAddress502)) {
        takeAreas(&device->mainSetting, &layout);
        layout.clientAddress = kClientAddress502;
        layout.extendedAddress = kExtendedAddress502;
        device->layout502 = 1;
    }
    if (boardName(device) == 0 && loadMainSetting(device, kMainSettingAddressClassic)) {
        takeAreas(&device->mainSetting, &layout);
        layout.clientAddress = kClientAddressClassic;
        layout.extendedAddress = kExtendedAddressClassic;
    }
    // extendedAddress is still 0 only when neither main-setting block loaded.
    if (layout.extendedAddress != 0) {
        uint8_t stored[kFlashUnit];
        if (KV_Machine_readFlash(device, layout.extendedAddress, stored, sizeof stored, kReadModePlain)) {
            // A block that does not load leaves the copy cleared above: the unit has no network settings there.
            (void)ExtendedBlock_load(&device->extendedBlock, stored, sizeof stored);
        }
    }
    // Without any board name, the fixed areas get their fixed sizes, so their dates are read
    // below.
    if (boardName(device) == 0) {
        layout.voiceSize = kFixedVoiceSize;
        layout.radarMuteSize = kFixedRadarMuteSize;
        layout.gpsSize = kFixedGpsSize;
    }

    // -1 marks a settings record that could not be read.
    device->settingsVersion = -1;
    const uint32_t settingsAddress = device->layout502 != 0 ? kSettingsAddress502 : kSettingsAddressClassic;
    uint8_t record[kSettingsRecordSize];
    if (KV_Machine_readFlash(device, settingsAddress, record, sizeof record, kReadModePlain)) {
        std::memcpy(device->settingsRecord.bytes, record, sizeof record);
        device->settingsVersion = SettingsRecord_detectForm(&device->settingsRecord);
        uint32_t board = 0;
        uint32_t programVersion = 0;
        // Board and program version are taken from the settings record only when the main-setting
        // block has no marker. They are written into the copy so that the information lines show
        // them.
        if (!MainSettingBlock_hasMarker(&device->mainSetting) &&
            SettingsRecord_identity(&device->settingsRecord, device->settingsVersion, &board, &programVersion)) {
            MainSettingBlock_setWord(&device->mainSetting, MAIN_SETTING_BOARD_NAME, board);
            MainSettingBlock_setWord(&device->mainSetting, MAIN_SETTING_PROGRAM_VERSION, programVersion);
        }
    }

    if (!KV_Machine_readFlash(device, layout.clientAddress, device->clientRecord.bytes, kClientRecordSize,
                              kReadModePlain)) {
        // A failed read fills the record with 0xFF. The two leading 0xFF bytes make
        // KV_Machine_clientName return an empty name.
        std::memset(device->clientRecord.bytes, kFlashFiller, kClientRecordSize);
    }

    if (device->acceptanceCheck != nullptr) {
        // The check gets the record as text; the copy guarantees a terminator after the 256 bytes.
        char clientText[kClientRecordSize + 1] = {};
        std::memcpy(clientText, device->clientRecord.bytes, kClientRecordSize);
        // A zero result refuses the unit. The reply to the reject command is not checked, and the
        // handle is dropped either way.
        if (device->acceptanceCheck(device->acceptanceContext, clientText) == 0) {
            KV_Hid_reject(device->transport);
            // A refused unit is not served at all: without its handle it counts as not connected.
            KV_Hid_detach(device->transport);
            return false;
        }
    }

    // The dates are cleared first. A year of 0 prints as an empty text in KV_Machine_dateText.
    device->voiceDate = CalendarRecord{};
    device->radarMuteDate = CalendarRecord{};
    device->gpsDate = CalendarRecord{};
    if (layout.voiceSize != 0) {
        readDate(device, layout.voiceAddress, 4, &device->voiceDate);
    }
    if (layout.radarMuteSize != 0) {
        readDate(device, layout.radarMuteAddress, 0, &device->radarMuteDate);
    }
    if (layout.gpsSize != 0) {
        readDate(device, layout.gpsAddress, 0, &device->gpsDate);
    }

    char line[kLogTextSize + 64];
    for (int i = 0; i < kInfoLineCount; ++i) {
        formatInfoLine(device, i, kLogTextSize, line, sizeof line);
        Log_print(kKvMachineLogSource, __LINE__, "KV_Machine_getDeveiceInfo", "%s", line);
    }
    return true;
}

// Prints from the fields stored by the last KV_Machine_getDeveiceInfo and does not query the unit.
bool KV_Machine_writeInfoFile(UnitDevice *device, const char *path) {
    if (device == nullptr || path == nullptr) {
        return false;
    }
    FileStream *stream = FileStream_open(path, FILESTREAM_WRITE);
    if (stream == nullptr) {
        return false;
    }
    bool written = true;
    char line[kFileTextSize + 64];
    for (int i = 0; i < kInfoLineCount; ++i) {
        formatInfoLine(device, i, kFileTextSize, line, sizeof line);
        // The write is placed before && written, so a failed line does not stop the remaining
        // lines from being written.
        written = FileStream_printf(stream, "%s", line) > 0 && written;
    }
    // The stream does not report a failed final flush on close, so a full disk is caught here.
    written = FileStream_flush(stream) != 0 && written;
    FileStream_close(stream);
    return written;
}

// Without a usable buffer, a literal empty string is returned. Otherwise destination is returned,
// empty when device is null.
const char *KV_Machine_boardNameText(const UnitDevice *device, char *destination, size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    destination[0] = '\0';
    if (device != nullptr) {
        MainSettingBlock_boardNameText(&device->mainSetting, destination, capacity);
    }
    return destination;
}

const char *KV_Machine_clientName(const UnitDevice *device, char *destination, size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    size_t length = 0;
    if (device != nullptr) {
        const uint8_t *record = device->clientRecord.bytes;
        // An erased record reads as 0xFF bytes: a run of two ends the name like a zero byte.
        while (length < kClientRecordSize - 1 && length < capacity - 1 && record[length] != 0 &&
               !(record[length] == kFlashFiller && record[length + 1] == kFlashFiller)) {
            destination[length] = char(record[length]);
            ++length;
        }
    }
    destination[length] = '\0';
    return destination;
}

const char *KV_Machine_updateText(const UnitDevice *device, char *destination, size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    // Without a main-setting marker, the no-block text is shown whatever the update-tool size word
    // holds.
    const char *text = kUpdateTextNoBlock;
    if (device != nullptr && MainSettingBlock_hasMarker(&device->mainSetting)) {
        text = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_UPDATE_TOOL_SIZE) > 0 ? kUpdateTextPresent
                                                                                              : kUpdateTextAbsent;
    }
    Text_copyBounded(capacity, text, destination, capacity);
    return destination;
}

const char *KV_Machine_dateText(const CalendarRecord &date, char *destination, size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return "";
    }
    destination[0] = '\0';
    // Year 0 is treated as "no date" and gives an empty text. Month and day are padded to two
    // digits, so month 5 prints as 05.
    if (date.year != 0) {
        Text_format(destination, capacity, "%d%02d%02d", int(date.year), int(date.month), int(date.day));
    }
    return destination;
}
