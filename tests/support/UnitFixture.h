// Test support for the device module: a unit device connected to a simulated unit through a port
// opener, a recording progress sink, a log capture, and builders that put the unit's records into the
// simulated flash with the record code of the settings module.
#pragma once

#include "base/Bytes.h"
#include "base/Log.h"
#include "common_k27/HidPort.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitDevice.h"
#include "common_k27/UnitRecords.h"
#include "sim/SimUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline constexpr char kSimUnitPath[] = "/dev/hidraw-sim";

// Opens the simulated unit for its one path; any other path cannot be opened.
class SimPortOpener final : public HidPortOpener {
public:
    explicit SimPortOpener(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}
    std::unique_ptr<ReportChannel> open(const char *path) override {
        ++opens;
        return std::string(path) == kSimUnitPath ? SimUnit_connect(unit_) : nullptr;
    }
    int opens = 0;

private:
    std::shared_ptr<SimUnit> unit_;
};

struct SinkEvent {
    uint32_t event;
    uint32_t value;
    std::string message;  // the device's progress message when the event came
    bool operator==(const SinkEvent &) const = default;
};

inline void PrintTo(const SinkEvent &e, std::ostream *os) {
    *os << "{event " << e.event << ", value " << e.value << ", \"" << e.message << "\"}";
}

struct SinkLog {
    std::vector<SinkEvent> events;
};

inline void RecordingSink(void *userValue, UnitDevice *device, uint32_t event, uint32_t value, uint32_t) {
    static_cast<SinkLog *>(userValue)->events.push_back({event, value, device->progressMessage});
}

struct AcceptanceLog {
    int answer = 1;
    std::vector<std::string> clients;  // the 256 record bytes each call received
};

inline int RecordingAcceptance(void *context, const char *clientName) {
    auto *log = static_cast<AcceptanceLog *>(context);
    log->clients.emplace_back(clientName, kClientRecordSize);
    return log->answer;
}

struct LogRecord {
    std::string file;
    std::string function;
    std::string message;
};

// Captures the log records of one test; the console sink is put back afterwards.
class LogCapture {
public:
    LogCapture() {
        records().clear();
        Log_setSink(&LogCapture::sink, 0);
    }
    ~LogCapture() { Log_setSink(&Log_consoleSink, 0); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static std::vector<LogRecord> &records() {
        static std::vector<LogRecord> captured;
        return captured;
    }
    // Messages of the records of one function, in order.
    static std::vector<std::string> messages(const std::string &function) {
        std::vector<std::string> out;
        for (const LogRecord &r : records()) {
            if (r.function == function) {
                out.push_back(r.message);
            }
        }
        return out;
    }

private:
    static void sink(uint32_t, const char *file, int32_t, const char *function, uint32_t, int32_t,
                     const char *message) {
        records().push_back({file, function, message});
    }
};

// A unit device wired to a simulated unit; connect() opens it the way discovery does.
struct UnitFixture {
    std::shared_ptr<SimUnit> unit;
    std::shared_ptr<SimPortOpener> opener;
    SinkLog sink;
    AcceptanceLog acceptance;
    UnitDevice *device;

    explicit UnitFixture(uint32_t flashSize = kSimDefaultFlashSize, uint32_t bootVersion = kSimDefaultBootVersion)
        : unit(SimUnit_create(flashSize, bootVersion)),
          opener(std::make_shared<SimPortOpener>(unit)),
          device(UnitDevice_create(&RecordingAcceptance, &acceptance, &RecordingSink, &sink)) {
        UnitDevice_setPortOpener(device, opener);
    }
    ~UnitFixture() { UnitDevice_free(device); }
    UnitFixture(const UnitFixture &) = delete;
    UnitFixture &operator=(const UnitFixture &) = delete;

    bool connect() { return KV_Machine_connect(device, kSimUnitPath); }

    std::vector<uint8_t> flashAt(uint32_t address, size_t length) const {
        return std::vector<uint8_t>(unit->flash.begin() + address, unit->flash.begin() + address + length);
    }
    void put(uint32_t address, const std::vector<uint8_t> &bytes) {
        std::copy(bytes.begin(), bytes.end(), unit->flash.begin() + address);
    }
    void putU32(uint32_t address, uint32_t value) {
        Bytes_writeU32(unit->flash.data(), unit->flash.size(), address, value);
    }
    // Stores block (and the extended block when given) in the unit's stored form at address.
    void putMainSetting(uint32_t address, const MainSettingBlock &block, const ExtendedBlock *extended = nullptr) {
        MainSettingBlock_store(&block, unit->flash.data() + address, 256);
        if (extended != nullptr) {
            ExtendedBlock_store(extended, unit->flash.data() + address + 256, 256);
        }
    }
    void putClient(uint32_t address, const char *text) {
        std::memcpy(unit->flash.data() + address, text, std::strlen(text) + 1);
    }
    // Commands of one code the unit acted on, in order.
    std::vector<CommandBlock> commands(uint8_t code) const {
        std::vector<CommandBlock> out;
        std::copy_if(unit->commands.begin(), unit->commands.end(), std::back_inserter(out),
                     [code](const CommandBlock &c) { return c.code == code; });
        return out;
    }
    // Flash addresses of the reads the unit answered.
    std::vector<uint32_t> readAddresses() const {
        std::vector<uint32_t> out;
        for (const CommandBlock &c : commands(CMD_READ)) {
            out.push_back(c.param1 * 256);
        }
        return out;
    }
};

inline uint32_t BoardId(const char (&name)[5]) {
    return Bytes_u32(reinterpret_cast<const uint8_t *>(name), 4, 0);
}

// A valid main-setting block for board with the given data areas (address, size) of voice, radar mute
// and gps, update-tool size and server area.
struct BlockAreas {
    uint32_t voiceAddress = 0x1B000, voiceSize = 0x13000;
    uint32_t radarMuteAddress = 0x2E000, radarMuteSize = 0x1000;
    uint32_t gpsAddress = 0x2F000, gpsSize = 0x10000;
    uint32_t updateToolSize = 0;
    uint32_t serverAddress = 0x19000, serverSize = 0x2000;
    uint32_t trackAddress = 0x3F000, trackSize = 0x1000;
};

inline MainSettingBlock MakeMainSetting(uint32_t board, uint32_t programVersion, const BlockAreas &areas = {}) {
    MainSettingBlock block{};
    for (size_t i = 0; i < kMainSettingBlockSize; ++i) {
        block.bytes[i] = uint8_t(i * 7 + 3);  // bytes the tool carries over unchanged
    }
    MainSettingBlock_setWord(&block, MAIN_SETTING_VERSION, 2);
    MainSettingBlock_setWord(&block, MAIN_SETTING_BOARD_NAME, board);
    MainSettingBlock_setWord(&block, MAIN_SETTING_PROGRAM_VERSION, programVersion);
    MainSettingBlock_setWord(&block, MAIN_SETTING_VOICE_ADDRESS, areas.voiceAddress);
    MainSettingBlock_setWord(&block, MAIN_SETTING_VOICE_SIZE, areas.voiceSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_RADAR_MUTE_ADDRESS, areas.radarMuteAddress);
    MainSettingBlock_setWord(&block, MAIN_SETTING_RADAR_MUTE_SIZE, areas.radarMuteSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_GPS_ADDRESS, areas.gpsAddress);
    MainSettingBlock_setWord(&block, MAIN_SETTING_GPS_SIZE, areas.gpsSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_UPDATE_TOOL_SIZE, areas.updateToolSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_SERVER_ADDRESS, areas.serverAddress);
    MainSettingBlock_setWord(&block, MAIN_SETTING_SERVER_SIZE, areas.serverSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_TRACK_ADDRESS, areas.trackAddress);
    MainSettingBlock_setWord(&block, MAIN_SETTING_TRACK_SIZE, areas.trackSize);
    MainSettingBlock_setWord(&block, MAIN_SETTING_MARKER, kRecordMarker);
    return block;
}

// A settings record of the given form (1..5) whose body carries a pattern; forms 3..5 get their marker.
inline SettingsRecord MakeSettingsRecord(int32_t form) {
    SettingsRecord record{};
    for (size_t i = 4; i < kSettingsRecordSize; ++i) {
        record.bytes[i] = uint8_t(i * 13 + 1);
    }
    if (SettingsRecord_markerOffset(form) != 0) {
        Bytes_writeU32(record.bytes, kSettingsRecordSize, SettingsRecord_markerOffset(form), kRecordMarker);
    }
    SettingsRecord_updateChecksum(&record, form);
    return record;
}
