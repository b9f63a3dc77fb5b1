// The unit's flash map and records: connecting and reading the device information, the flash read, the
// flash writers (any area, the unit's own records, boot, program, a whole update plan) and the
// main-setting check that lays an update out in the unit's flash. Everything goes through the unit
// device's transport; nothing is retried, nothing throws. Log records carry the source name
// "..\common_k27\KV_Machine".
#pragma once

#include "common_k27/UnitDevice.h"
#include "package/PackageDatabase.h"

#include <cstddef>
#include <cstdint>

// Fixed flash addresses of the unit's records (classic layout, "502" layout).
inline constexpr uint32_t kBootAddress = 0x0;
inline constexpr uint32_t kAppFlagAddress = 0x8000;
inline constexpr uint32_t kAppFlagSize = 12;
inline constexpr uint32_t kAppAddress = 0x9000;
inline constexpr uint32_t kSettingsAddressClassic = 0x11000;
inline constexpr uint32_t kSettingsAddress502 = 0x19000;
inline constexpr uint32_t kMainSettingAddressClassic = 0x16000;
inline constexpr uint32_t kMainSettingAddress502 = 0x1E000;
inline constexpr uint32_t kExtendedAddressClassic = 0x16100;
inline constexpr uint32_t kExtendedAddress502 = 0x1E100;
inline constexpr uint32_t kClientAddressClassic = 0x18000;
inline constexpr uint32_t kClientAddress502 = 0x1F000;
// Stored main-setting area: block behind its sum in the first 256 bytes, extended block in the second.
inline constexpr uint32_t kMainSettingAreaSize = 512;
// Where an update lays out the data areas from: a leading area, then server, voice, radar mute, gps, update
// tool and oled data, one after the other, each raised to whole sectors; the track area begins with the oled.
inline constexpr uint32_t kDataBaseClassic = 0x19000;
inline constexpr uint32_t kDataBase502 = 0x21000;

// Fixed data layout of a unit without a main-setting board name; it ends at the default 8 MiB.
inline constexpr uint32_t kFixedRadarMuteAddress = 0x16000;
inline constexpr uint32_t kFixedRadarMuteSize = 0xC8000;
inline constexpr uint32_t kFixedVoiceAddress = 0xDE000;
inline constexpr uint32_t kFixedVoiceSize = 0x200000;
inline constexpr uint32_t kFixedGpsAddress = 0x2DE000;
inline constexpr uint32_t kFixedGpsSize = 0x522000;
inline constexpr uint32_t kDefaultFlashSize = 0x800000;

// Boot versions from which the unit answers the flash-size command.
inline constexpr uint32_t kFlashSizeBootVersion = 1011;

// Source name of the device module's log records.
inline constexpr char kKvMachineLogSource[] = "..\\common_k27\\KV_Machine";

// One data area of a plan: where it goes and what is written there (a reference into the database).
struct PlanArea {
    uint32_t address;
    const uint8_t *payload;
    uint32_t size;
    uint32_t decodedHead;  // copied from the section: its date came from an unscrambled copy of its head
};

// What one update writes. The update job zero-fills it and sets the request flags, the main-setting
// check completes it, KV_Machine_write carries it out. Payloads point into the PackageDatabase.
struct UpdatePlan {
    uint32_t bootFlag;           // write the boot image
    uint32_t programFlag;        // write the program image
    uint32_t voiceFlag;          // write voice data
    uint32_t radarMuteFlag;      // write radar-mute data
    uint32_t gpsFlag;            // write gps data
    uint32_t updateToolFlag;     // write update-tool data
    uint32_t oledFlag;           // write oled data (the check takes it from the program entry)
    uint32_t settingsResetFlag;  // erase the unit's settings record sector
    uint32_t clientFlag;         // write the package's client block
    uint32_t boardIdOverride;    // board id to look up instead of the unit's board name; 0 = the unit's
    int32_t provinceFlag;        // the province selection is in use: province voice and merged gps data
    uint32_t leadingAreaSize;    // area at the start of the data base, before the server area
    uint32_t layout502;          // the program uses the "502" layout (settings and client addresses)
    uint32_t voiceVariant;       // program entry: voice data variant 1
    uint32_t altVoice;           // program entry: alternative voice family
    uint32_t altGps;             // program entry: alternative gps data
    const uint8_t *bootPayload;
    uint32_t bootSize;
    uint32_t bootScrambled;
    const uint8_t *programPayload;
    uint32_t programSize;
    uint32_t programScrambled;
    PlanArea voice;
    PlanArea radarMute;
    PlanArea updateTool;
    PlanArea oled;
    PlanArea gps;
    uint32_t neededFlashEnd;  // set only when the data does not fit the unit's flash
};

// Results of KV_Machine_write.
enum KvWriteResult : int32_t {
    KV_WRITE_OK = 0,
    KV_WRITE_BOOT_FAILED = -2,
    KV_WRITE_PROGRAM_FAILED = -3,
    KV_WRITE_VOICE_FAILED = -4,
    KV_WRITE_RADAR_MUTE_FAILED = -5,
    KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED = -6,
    KV_WRITE_GPS_FAILED = -7,
    KV_WRITE_CLIENT_FAILED = -8,  // the client block's sector could not be erased or its block not written
};

// Results of KV_Machine_checkParamAndMainSetting.
enum KvCheckResult : int32_t {
    KV_CHECK_OK = 0,
    KV_CHECK_TOO_LARGE = 1,            // the data does not fit the flash; plan.neededFlashEnd is set
    KV_CHECK_NO_VOICE = 2,             // the voice section the unit needs is absent
    KV_CHECK_NO_GPS = 3,               // the gps section the unit needs is absent
    KV_CHECK_NO_OLED = 4,              // the program entry asks for oled data and the package has none
    KV_CHECK_MAIN_SETTING_FAILED = 5,  // the main-setting block was not written
    KV_CHECK_NO_PROGRAM = 6,           // program flag clear, or no program entry fits the unit
    KV_CHECK_NO_BOOT = 7,              // the boot image is absent or not requested
    KV_CHECK_PROGRAM_TOO_LARGE = 8,    // the program image is larger than its area (KV_Machine_programAreaSize)
};

// Room for the program image: from 0x9000 to the settings record of the layout (0x19000 for the "502"
// layout, else 0x11000), and in the fixed layout no further than its radar-mute area at 0x16000.
uint32_t KV_Machine_programAreaSize(uint32_t layout502, bool fixedLayout);

// Closes any open handle, opens path through the device's port opener (traced when the device has a recorder)
// and reads the device information.
// True only when the path was opened and the information read and accepted. A refused unit is closed.
[[nodiscard]] bool KV_Machine_connect(UnitDevice *device, const char *path);

// Reads length bytes of flash at address (a multiple of 256) with the mode flag into destination,
// through a work buffer of length raised to a multiple of 256. True when all were read.
[[nodiscard]] bool KV_Machine_readFlash(UnitDevice *device, uint32_t address, uint8_t *destination, uint32_t length,
                                        uint32_t mode);

// Reads boot version, flash size, layout, main-setting and extended blocks, settings record, client
// record, asks the acceptance check and reads the three dates, then logs what it found. True when the
// information was read and the unit accepted. A refused unit is sent CMD_REJECT and its handle is
// closed (it is not served); its dates keep their old values and nothing is logged.
[[nodiscard]] bool KV_Machine_getDeveiceInfo(UnitDevice *device);

// Writes the twelve device information lines to path (created or emptied). True when every line was
// written and the file flushed whole.
[[nodiscard]] bool KV_Machine_writeInfoFile(UnitDevice *device, const char *path);

// The board name: its four bytes up to the first zero byte, cut to capacity - 1. Returns destination.
const char *KV_Machine_boardNameText(const UnitDevice *device, char *destination, size_t capacity);

// The client name (GBK): client record bytes up to the first zero byte, stopping before a 0xFF followed
// by another 0xFF, after 255 bytes or when destination is full. Returns destination.
const char *KV_Machine_clientName(const UnitDevice *device, char *destination, size_t capacity);

// Update-tool presence (GBK): "错" without a valid main-setting block, else "有" when the update-tool area
// size is above 0, else "无". Returns destination.
const char *KV_Machine_updateText(const UnitDevice *device, char *destination, size_t capacity);

// A date as "%d%02d%02d" (year, month, day), or the empty text when the year is 0. Returns destination.
const char *KV_Machine_dateText(const CalendarRecord &date, char *destination, size_t capacity);

// Writes length bytes of data at address (a multiple of 256), padded with 0xFF to a multiple of 256,
// with the checksum the unit verifies: scrambled = the sum of the first length bytes decoded from a
// reset scrambler plus 255 per filler byte (param 3 = length); otherwise the sum of all padded bytes.
// True when the unit accepted the write.
[[nodiscard]] bool KV_Machine_writeArea(UnitDevice *device, uint32_t address, const uint8_t *data, uint32_t length,
                                        uint32_t scrambled, uint32_t mode);

// Writes the 512-byte main-setting area (block behind its sum, 0xFF, and the extended block behind its
// sum when one with its marker is given, else 0xFF) at 0x1E000 for layout502, else 0x16000. A null
// block writes the device's current one. True when written.
[[nodiscard]] bool KV_Machine_writeMainSetting(const MainSettingBlock *block, uint32_t layout502, UnitDevice *device,
                                               const ExtendedBlock *extended);

// Copies record (when given) over the device's settings record, stores the checksum of the device's
// settingsVersion (24 body bytes for 1 or less, 72, 170, 64, 111 for 2..5) and writes the 256 bytes at
// 0x19000 for a "502" unit, else 0x11000. False without writing for a settingsVersion above 5.
[[nodiscard]] bool KV_Machine_writeSettingsRecord(const SettingsRecord *record, UnitDevice *device);

// Writes the package's boot image at address 0. True when written.
[[nodiscard]] bool KV_Machine_writeBoot(const PackageDatabase *database, UnitDevice *device);

// The application flag record of entry: marker, payload size, and the payload's byte sum as the unit sees
// it (unscrambled when the entry is scrambled). False for a null entry or payload.
[[nodiscard]] bool KV_Machine_appFlag(const ProgramEntry *entry, uint8_t flag[kAppFlagSize]);

// Writes the application flag record at 0x8000 and the program entry for the unit's board at 0x9000.
// ownProgress: each transfer is its own progress run (otherwise transfers add to the caller's run).
// True when both were written.
[[nodiscard]] bool KV_Machine_writeProgram(const PackageDatabase *database, UnitDevice *device, int ownProgress);

// Carries out a completed plan: data areas, program, boot, settings reset, client block, then reads the
// device information again and sends the finish command. KvWriteResult: 0, or the code of the failed
// step (which ends the write at once); a missing argument gives KV_WRITE_PROGRAM_FAILED, nothing written.
[[nodiscard]] int32_t KV_Machine_write(const UpdatePlan *plan, UnitDevice *device, const PackageDatabase *database);

// How an update lays itself out on the unit as it stands: the new main-setting block (its extended block
// when the program entry asks for one), or the fixed layout, which has none.
struct UpdateLayout {
    MainSettingBlock image;
    ExtendedBlock extended;
    bool extendedMarked;  // the extended block carries its marker and is written behind the image
    bool fixedLayout;     // both main-setting copies are erased instead of writing image
};

// The pure part of the main-setting check: completes plan (sections, flash addresses) and *layout for
// database on the unit as device describes it, sending nothing to the unit. KvCheckResult as the check.
[[nodiscard]] int32_t KV_Machine_layOut(const UnitDevice *device, UpdatePlan *plan, const PackageDatabase *database,
                                        UpdateLayout *layout);

// Completes plan for database on the connected unit (KV_Machine_layOut), then writes the new main-setting
// block (or erases both copies for the fixed layout) and erases the server and track areas. KvCheckResult; a missing
// argument gives KV_CHECK_NO_PROGRAM. The oled data must fit the flash as well as the track area it shares.
[[nodiscard]] int32_t KV_Machine_checkParamAndMainSetting(UnitDevice *device, UpdatePlan *plan,
                                                          const PackageDatabase *database);
