// Fuzz target: a unit that answers with arbitrary bytes. The fake channel below follows the command
// language far enough to get past the transport's framing (a well-made reply block to the command just
// sent, the data reports a read asks for), but every reply value, status and flash byte comes from the
// fuzzer; a control byte per reply can also make it send raw bytes, short reports or a timeout instead.
//
//     unit_reply_fuzz --make-seeds DIR   records a simulated unit's answers to a connect into DIR
//     unit_reply_fuzz DIR [libFuzzer options]
//
// Input format, one entry per report the tool reads: a data report of a flash read is 64 flash bytes;
// any other read takes a control byte: 0x00..0x7F a reply with status (control & 3) followed by its
// u32 value, 0x80..0xBF 64 raw payload bytes, 0xC0..0xFF a short report of (control & 0x3F) bytes, or a
// timeout when bit 0x20 is set. When the input runs out the unit is gone.
#include "base/Bytes.h"
#include "base/Log.h"
#include "common_k27/HidPort.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitDevice.h"
#include "common_k27/UnitRecords.h"
#include "fuzz/FuzzInput.h"
#include "sim/SimUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kControlRawReport = 0x80;
constexpr uint8_t kControlShortReport = 0xC0;

// Follows the commands the tool sends: how many data reports the unit sends (read) or takes (write)
// before its reply, and which command the next reply answers.
class CommandTracker {
public:
    void onWrite(const uint8_t *report) {
        CommandBlock block;
        if (reportsToReceive_ > 0) {
            --reportsToReceive_;
        } else if (CommandBlock_isWellFormed(report + 1) && CommandBlock_decode(report + 1, kHidPayloadSize, &block)) {
            lastCode_ = block.code;
            const uint64_t reports = uint64_t(block.param2) * 4;  // param 2 counts 256 bytes, a report holds 64
            reportsToSend_ = block.code == CMD_READ ? reports : 0;
            reportsToReceive_ = block.code == CMD_WRITE ? reports : 0;
        }
    }
    // True when the next report the tool reads is a data report; counts it.
    bool takeDataReport() {
        if (reportsToSend_ == 0) {
            return false;
        }
        --reportsToSend_;
        return true;
    }
    uint8_t lastCode() const { return lastCode_; }

private:
    uint8_t lastCode_ = 0;
    uint64_t reportsToSend_ = 0;
    uint64_t reportsToReceive_ = 0;
};

// The fuzzer's bytes, taken from the front.
struct FuzzBytes {
    const uint8_t *data;
    size_t size;

    bool take(uint8_t *out, size_t count) {
        if (size < count) {
            return false;
        }
        std::memcpy(out, data, count);
        data += count;
        size -= count;
        return true;
    }
};

class FuzzChannel : public ReportChannel {
public:
    explicit FuzzChannel(FuzzBytes *bytes) : bytes_(bytes) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        tracker_.onWrite(report.data());
        *moved = kHidReportSize;
        return REPORT_OK;
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        *moved = 0;
        std::fill(report.begin(), report.end(), uint8_t(0));
        if (tracker_.takeDataReport()) {
            if (!bytes_->take(report.data() + 1, kHidPayloadSize)) {
                return REPORT_GONE;
            }
            *moved = kHidReportSize;
            return REPORT_OK;
        }
        uint8_t control = 0;
        if (!bytes_->take(&control, 1)) {
            return REPORT_GONE;
        }
        if (control < kControlRawReport) {
            uint8_t value[4];
            if (!bytes_->take(value, sizeof value)) {
                return REPORT_GONE;
            }
            CommandBlock reply;
            CommandBlock_fill(&reply, tracker_.lastCode(), control & 0x3, Bytes_u32(value, sizeof value, 0), 0, 0, 0);
            CommandBlock_encode(&reply, report.data() + 1);
            *moved = kHidReportSize;
            return REPORT_OK;
        }
        if (control < kControlShortReport) {
            if (!bytes_->take(report.data() + 1, kHidPayloadSize)) {
                return REPORT_GONE;
            }
            *moved = kHidReportSize;
            return REPORT_OK;
        }
        if ((control & 0x20) != 0) {
            return REPORT_TIMEOUT;
        }
        *moved = control & 0x1F;
        return REPORT_OK;
    }

private:
    FuzzBytes *bytes_;
    CommandTracker tracker_;
};

class FuzzOpener : public HidPortOpener {
public:
    explicit FuzzOpener(FuzzBytes *bytes) : bytes_(bytes) {}
    std::unique_ptr<ReportChannel> open(const char *) override { return std::make_unique<FuzzChannel>(bytes_); }

private:
    FuzzBytes *bytes_;
};

// Serves every unit whose client name does not start with 0xFF, so both answers are reached.
int acceptClient(void *, const char *clientName) {
    return uint8_t(clientName[0]) != 0xFF;
}

// Takes the device module's records (formatted from what the unit told) without printing them.
void dropRecord(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *) {}

// Seeds: a simulated unit's channel whose answers are written down in the input format above.
class RecordingChannel : public ReportChannel {
public:
    RecordingChannel(std::unique_ptr<ReportChannel> inner, std::vector<uint8_t> *out)
        : inner_(std::move(inner)), out_(out) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        tracker_.onWrite(report.data());
        return inner_->writeReport(report, moved);
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        const ReportResult result = inner_->readReport(report, moved);
        if (result != REPORT_OK || *moved != kHidReportSize) {
            return result;
        }
        if (tracker_.takeDataReport()) {
            out_->insert(out_->end(), report.begin() + 1, report.end());
            return result;
        }
        CommandBlock reply;
        if (CommandBlock_decode(report.data() + 1, kHidPayloadSize, &reply)) {
            out_->push_back(uint8_t(std::min<uint32_t>(reply.param1, 3)));
            uint8_t value[4];
            Bytes_writeU32(value, sizeof value, 0, reply.param2);
            out_->insert(out_->end(), value, value + sizeof value);
        }
        return result;
    }

private:
    std::unique_ptr<ReportChannel> inner_;
    std::vector<uint8_t> *out_;
    CommandTracker tracker_;
};

class RecordingOpener : public HidPortOpener {
public:
    RecordingOpener(std::shared_ptr<SimUnit> unit, std::vector<uint8_t> *out) : unit_(std::move(unit)), out_(out) {}
    std::unique_ptr<ReportChannel> open(const char *) override {
        return std::make_unique<RecordingChannel>(SimUnit_connect(unit_), out_);
    }

private:
    std::shared_ptr<SimUnit> unit_;
    std::vector<uint8_t> *out_;
};

// A unit with a main-setting block for board "K27A" (at the "502" or the classic address), a settings
// record, dated data areas and a client record; or, without records, an erased unit.
std::shared_ptr<SimUnit> seedUnit(bool withRecords, bool layout502) {
    std::shared_ptr<SimUnit> unit = SimUnit_create();
    if (!withRecords) {
        return unit;
    }
    MainSettingBlock block{};
    MainSettingBlock_setWord(&block, MAIN_SETTING_VERSION, 2);
    MainSettingBlock_setWord(&block, MAIN_SETTING_BOARD_NAME,
                             Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0));
    MainSettingBlock_setWord(&block, MAIN_SETTING_PROGRAM_VERSION, 100);
    MainSettingBlock_setWord(&block, MAIN_SETTING_VOICE_ADDRESS, 0x20000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_VOICE_SIZE, 0x10000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_RADAR_MUTE_ADDRESS, 0x30000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_RADAR_MUTE_SIZE, 0x1000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_GPS_ADDRESS, 0x31000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_GPS_SIZE, 0x10000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_UPDATE_TOOL_SIZE, 0x1000);
    MainSettingBlock_setWord(&block, MAIN_SETTING_MARKER, kRecordMarker);
    const uint32_t blockAddress = layout502 ? kMainSettingAddress502 : kMainSettingAddressClassic;
    MainSettingBlock_store(&block, unit->flash.data() + blockAddress, kStoredMainSettingSize);

    SettingsRecord record{};
    for (size_t i = 4; i < kSettingsRecordSize; ++i) {
        record.bytes[i] = uint8_t(i * 13 + 1);
    }
    SettingsRecord_updateChecksum(&record, 2);
    std::memcpy(unit->flash.data() + (layout502 ? kSettingsAddress502 : kSettingsAddressClassic), record.bytes,
                kSettingsRecordSize);

    const char client[] = "TQA fuzz";
    std::memcpy(unit->flash.data() + (layout502 ? kClientAddress502 : kClientAddressClassic), client, sizeof client);
    for (uint32_t area : {0x20000u, 0x30000u, 0x31000u}) {
        Bytes_writeU32(unit->flash.data(), unit->flash.size(), area, 1795132800u);
        Bytes_writeU32(unit->flash.data(), unit->flash.size(), area + 4, 1795132800u);
    }
    return unit;
}

int makeSeeds(const char *directory) {
    const struct {
        const char *name;
        bool withRecords;
        bool layout502;
    } seeds[] = {{"erased", false, false}, {"classic", true, false}, {"layout502", true, true}};
    for (const auto &seed : seeds) {
        std::vector<uint8_t> recorded;
        UnitDevice *device = UnitDevice_create(acceptClient, nullptr, nullptr, nullptr);
        if (device == nullptr) {
            return 1;
        }
        UnitDevice_setPortOpener(
            device, std::make_shared<RecordingOpener>(seedUnit(seed.withRecords, seed.layout502), &recorded));
        const bool connected = KV_Machine_connect(device, "sim");
        UnitDevice_free(device);
        const std::string path = std::string(directory) + "/" + seed.name + ".bin";
        FILE *file = std::fopen(path.c_str(), "wb");
        const bool written = file != nullptr &&
                             std::fwrite(recorded.data(), 1, recorded.size(), file) == recorded.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "unit_reply_fuzz: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes, connect %s)\n", path.c_str(), recorded.size(), connected ? "accepted" : "failed");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Log_setSink(dropRecord, 0);
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzBytes bytes{data, size};
    UnitDevice *device = UnitDevice_create(acceptClient, nullptr, nullptr, nullptr);
    if (device == nullptr) {
        return 0;
    }
    UnitDevice_setPortOpener(device, std::make_shared<FuzzOpener>(&bytes));
    // Connecting reads the device information once; a second read sees what is left of the input.
    if (KV_Machine_connect(device, "fuzz") && KV_Machine_getDeveiceInfo(device)) {
        // What the window shows of the unit, from what it told.
        char text[300];
        KV_Machine_boardNameText(device, text, sizeof text);
        KV_Machine_clientName(device, text, sizeof text);
        KV_Machine_updateText(device, text, sizeof text);
        KV_Machine_dateText(device->gpsDate, text, sizeof text);
        KV_Machine_dateText(device->voiceDate, text, sizeof text);
        KV_Machine_dateText(device->radarMuteDate, text, sizeof text);
    }
    UnitDevice_free(device);
    return 0;
}
