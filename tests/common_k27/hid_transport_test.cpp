// HID transport: command block bytes, reply checks, the status rule, argument checks, data phases and
// progress events, against a recording channel and the simulated unit.
#include "common_k27/HidTransport.h"
#include "sim/SimUnit.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <numeric>
#include <tuple>
#include <vector>

namespace {

using Report = std::array<uint8_t, kHidReportSize>;

// A channel that keeps every report written to it and answers reads from a script.
struct ScriptedRead {
    ReportResult result;
    Report report;
    size_t moved;
};

struct ScriptLog {
    std::vector<Report> written;
    std::deque<ScriptedRead> reads;
    bool closed = false;
};

class ScriptChannel final : public ReportChannel {
public:
    explicit ScriptChannel(ScriptLog *log) : log_(log) {}
    ~ScriptChannel() override { log_->closed = true; }

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        Report copy;
        std::copy(report.begin(), report.end(), copy.begin());
        log_->written.push_back(copy);
        *moved = kHidReportSize;
        return REPORT_OK;
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        if (log_->reads.empty()) {
            *moved = 0;
            return REPORT_TIMEOUT;
        }
        const ScriptedRead next = log_->reads.front();
        log_->reads.pop_front();
        std::copy(next.report.begin(), next.report.end(), report.begin());
        *moved = next.moved;
        return next.result;
    }

private:
    ScriptLog *log_;
};

Report replyReport(uint8_t code, uint32_t status, uint32_t value) {
    CommandBlock block;
    CommandBlock_fill(&block, code, status, value, 0, 0, 0);
    Report report{};
    CommandBlock_encode(&block, report.data() + 1);
    return report;
}

struct ScriptedTransport {
    ScriptLog log;
    HidTransport *transport = HidTransport_create();

    ScriptedTransport() { KV_Hid_attach(transport, KV_Hid_open(std::make_unique<ScriptChannel>(&log))); }
    ~ScriptedTransport() { HidTransport_free(transport); }
};

struct SimTransport {
    std::shared_ptr<SimUnit> unit;
    HidTransport *transport = HidTransport_create();

    explicit SimTransport(uint32_t flashSize = 0x100000, uint32_t bootVersion = kSimDefaultBootVersion)
        : unit(SimUnit_create(flashSize, bootVersion)) {
        KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
        transport->bootVersion = bootVersion;
    }
    ~SimTransport() { HidTransport_free(transport); }
};

struct ProgressEvent {
    uint32_t event;
    uint32_t count;
    uint32_t total;
    bool operator==(const ProgressEvent &) const = default;
};

}  // namespace

// The scripted OK reply lets the erase finish, so exactly one report is written. Byte 0 stays
// zero, the 27 command block bytes follow from byte 1, and every byte after the block must be 0xCC
// padding.
TEST(HidTransport, EraseCommandReportIsByteExact) {
    ScriptedTransport t;
    t.log.reads.push_back({REPORT_OK, replyReport(CMD_ERASE, 0, 0), kHidReportSize});

    EXPECT_EQ(KV_Hid_erase(t.transport, 0x16000, 4096), HID_OK);

    ASSERT_EQ(t.log.written.size(), 1u);
    const Report &report = t.log.written[0];
    const std::vector<uint8_t> expected = {0xF1, 0x17, 0x16, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x48, 0x49, 0x44, 0x43, 0x37, 0x02, 0x00, 0x00};
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(report.begin() + 1, report.begin() + 28), expected);
    for (size_t i = 28; i < kHidReportSize; ++i) {
        EXPECT_EQ(report[i], 0xCC) << "report byte " << i;
    }
}

// The expected blocks are read back from the written reports in call order, and results are
// ignored. With no reads scripted, every reply read times out.
TEST(HidTransport, CommandArgumentsReachTheWire) {
    // Fixed-argument commands carry the guard words; bulk commands their units of 256 bytes; any
    // non-zero mode goes out as 1.
    ScriptedTransport t;
    KV_Hid_finish(t.transport);
    KV_Hid_getBootVersion(t.transport);
    KV_Hid_reject(t.transport);
    KV_Hid_getFlashSize(t.transport);
    // Only the command blocks sent are looked at, not what the scripted unit answers.
    (void)KV_Hid_read(t.transport, 0x19000, nullptr, 0, 7);
    (void)KV_Hid_write(t.transport, 0x9000, nullptr, 0, 6, 2, 0xDEADBEEF);

    // Worked numbers: read address 0x19000 / 256 = 0x190, write address 0x9000 / 256 = 0x90. The
    // zero lengths give a zero second parameter, the write's 6 lands in the third, modes 7 and 2
    // both become 1, and the write's last argument passes through unchanged.
    const std::vector<std::array<uint32_t, 6>> expected = {
        {CMD_FINISH, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2, 0, 0, 0},
        {CMD_BOOT_VERSION, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2, 0, 0, 0},
        {CMD_REJECT, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2, 0, 0, 0},
        {CMD_FLASH_SIZE, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2, 0, 0, 0},
        {CMD_READ, 0x190, 0, 0, 1, 0},
        {CMD_WRITE, 0x90, 0, 6, 1, 0xDEADBEEF},
    };
    ASSERT_EQ(t.log.written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint8_t *bytes = t.log.written[i].data() + 1;
        // Checks the well-formed test on the raw bytes before decoding, so a malformed block fails
        // here with its index rather than as a field mismatch.
        ASSERT_TRUE(CommandBlock_isWellFormed(bytes)) << "command " << i;
        CommandBlock block;
        ASSERT_TRUE(CommandBlock_decode(bytes, kCommandBlockSize, &block));
        EXPECT_EQ(
            (std::array<uint32_t, 6>{block.code, block.param1, block.param2, block.param3, block.mode, block.param4}),
            expected[i])
            << "command " << i;
    }
}

// Each scope builds a fresh transport so a leftover scripted read cannot leak into the next case.
TEST(HidTransport, ShortReportsNeverPassAsData) {
    // A reply report that moved no byte must not be judged from what the buffer still holds (the
    // command just sent is itself a well-formed block with status 0 for sector 0).
    {
        ScriptedTransport t;
        // Zero bytes moved with an OK result: the reply must be refused even though the result
        // code says success.
        t.log.reads.push_back({REPORT_OK, Report{}, 0});
        EXPECT_EQ(KV_Hid_erase(t.transport, 0, 4096), HID_DATA_FAILED);
    }
    // Data reports without payload fail the transfer instead of stalling it or running past the payload.
    for (size_t moved : {size_t(0), size_t(1)}) {
        ScriptedTransport t;
        t.log.reads.push_back({REPORT_OK, Report{}, moved});
        // Filled with 0xAA so any byte copied from a short report would show in the comparison
        // below.
        std::vector<uint8_t> destination(256, 0xAA);
        // The loop runs with 0 and with 1 byte moved, so a report carrying only a single byte also
        // counts as having no payload.
        EXPECT_EQ(KV_Hid_read(t.transport, 0, destination.data(), 256, 0), HID_DATA_FAILED) << moved;
        EXPECT_EQ(destination, std::vector<uint8_t>(256, 0xAA));
    }
}

// Two logs let the test see which channel's destructor ran, and when.
TEST(HidTransport, HandleOwnershipAndConnection) {
    ScriptLog first;
    ScriptLog second;
    HidTransport *transport = HidTransport_create();
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(KV_Hid_isConnected(transport));
    // Opening a null channel yields a null handle rather than one that wraps nothing.
    EXPECT_EQ(KV_Hid_open(nullptr), nullptr);

    KV_Hid_attach(transport, KV_Hid_open(std::make_unique<ScriptChannel>(&first)));
    EXPECT_TRUE(KV_Hid_isConnected(transport));
    KV_Hid_attach(transport, KV_Hid_open(std::make_unique<ScriptChannel>(&second)));
    // Attaching over a live handle must close the old one.
    EXPECT_TRUE(first.closed) << "a new connection closes the handle still held";
    EXPECT_FALSE(second.closed);

    // Set before the detach so the check below proves that detaching leaves the stored version
    // alone.
    transport->bootVersion = 1046;
    KV_Hid_detach(transport);
    EXPECT_TRUE(second.closed);
    EXPECT_FALSE(KV_Hid_isConnected(transport));
    EXPECT_EQ(transport->bootVersion, 1046u) << "the boot version outlives the connection";

    // Without a handle every operation fails at once.
    uint8_t buffer[256] = {};
    EXPECT_FALSE(KV_Hid_sendCommand(transport, CMD_FINISH, 0, 0, 0, 0, 0));
    EXPECT_FALSE(KV_Hid_readReply(transport, nullptr));
    EXPECT_EQ(KV_Hid_erase(transport, 0, 4096), HID_NOT_SENT);
    EXPECT_EQ(KV_Hid_read(transport, 0, buffer, 256, 0), HID_NOT_SENT);
    EXPECT_EQ(KV_Hid_write(transport, 0, buffer, 256, 0, 0, 0), HID_NOT_SENT);
    EXPECT_FALSE(KV_Hid_finish(transport));
    EXPECT_FALSE(KV_Hid_reject(transport));
    // Queries that return a value report zero when they cannot send.
    EXPECT_EQ(KV_Hid_getBootVersion(transport), 0u);
    EXPECT_EQ(KV_Hid_getFlashSize(transport), 0u);
    HidTransport_free(transport);
    // A null transport counts as not connected.
    EXPECT_FALSE(KV_Hid_isConnected(nullptr));
}

// 0x16080 is not a multiple of 256, 100 and 300 are not whole 256-byte units, and 0x1800 is one
// and a half 4096-byte erase units. The final check shows the simulated unit moved no report, so
// each check runs before anything is sent.
TEST(HidTransport, ArgumentChecksSendNothing) {
    SimTransport t;
    uint8_t buffer[512] = {};
    EXPECT_EQ(KV_Hid_read(t.transport, 0x16080, buffer, 256, 0), HID_BAD_ADDRESS);
    EXPECT_EQ(KV_Hid_read(t.transport, 0x16000, buffer, 100, 0), HID_BAD_LENGTH);
    EXPECT_EQ(KV_Hid_write(t.transport, 0x16080, buffer, 256, 0, 0, 0), HID_BAD_ADDRESS);
    EXPECT_EQ(KV_Hid_write(t.transport, 0x16000, buffer, 300, 0, 0, 0), HID_BAD_LENGTH);
    EXPECT_EQ(KV_Hid_erase(t.transport, 0x16000, 0x1800), HID_BAD_LENGTH);
    EXPECT_EQ(t.unit->reportsMoved, 0u);
}

// Each corrupt reply fails the operation it answers, whatever its status says.
class BadReply : public testing::TestWithParam<SimFaultKind> {};

// Each fault is armed just before the one operation it targets. The write gets the correct data
// sum, so only the injected fault can fail it. A bad erase reply gives HID_DATA_FAILED, while the
// same fault on a read or write gives HID_REPLY_FAILED.
TEST_P(BadReply, FailsEveryKindOfOperation) {
    SimTransport t;
    std::vector<uint8_t> data(256, 0x11);
    const uint32_t sum = Bytes_sum(data.data(), data.size());

    SimUnit_injectFault(t.unit.get(), SimFault{GetParam(), CMD_ERASE, 0, 0});
    EXPECT_EQ(KV_Hid_erase(t.transport, 0x10000, 4096), HID_DATA_FAILED);
    SimUnit_injectFault(t.unit.get(), SimFault{GetParam(), CMD_WRITE, 0, 0});
    EXPECT_EQ(KV_Hid_write(t.transport, 0x10000, data.data(), 256, 0, 0, sum), HID_REPLY_FAILED);
    SimUnit_injectFault(t.unit.get(), SimFault{GetParam(), CMD_READ, 0, 0});
    EXPECT_EQ(KV_Hid_read(t.transport, 0x10000, data.data(), 256, 0), HID_REPLY_FAILED);
    SimUnit_injectFault(t.unit.get(), SimFault{GetParam(), CMD_BOOT_VERSION, 0, 0});
    EXPECT_EQ(KV_Hid_getBootVersion(t.transport), 0u);
    SimUnit_injectFault(t.unit.get(), SimFault{GetParam(), CMD_FINISH, 0, 0});
    EXPECT_FALSE(KV_Hid_finish(t.transport));
}

// Runs the test once for each of the four fault kinds listed.
INSTANTIATE_TEST_SUITE_P(Faults, BadReply,
                         testing::Values(SIM_FAULT_BAD_CHECKSUM, SIM_FAULT_BAD_SIGNATURE, SIM_FAULT_BAD_LENGTH,
                                         SIM_FAULT_DROP_REPLY));

// Each case uses a new simulated unit and forces the given status into three replies. Below 1046
// (stored 0 or 1045) a status of 5 is ignored. At 1046 or above, any non-zero status, even 1,
// fails the operation, and zero passes.
TEST(HidTransport, StatusCountsOnlyFromBootVersion1046) {
    struct Case {
        uint32_t storedBootVersion;
        uint32_t status;
        bool accepted;
    };
    const Case cases[] = {
        {0, 5, true}, {1045, 5, true}, {1046, 5, false}, {1047, 1, false}, {1046, 0, true},
    };
    for (const Case &c : cases) {
        SimTransport t;
        t.transport->bootVersion = c.storedBootVersion;
        SimUnit_injectFault(t.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_ERASE, 0, c.status});
        EXPECT_EQ(KV_Hid_erase(t.transport, 0, 4096), c.accepted ? HID_OK : HID_DATA_FAILED)
            << c.storedBootVersion << "/" << c.status;
        SimUnit_injectFault(t.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_BOOT_VERSION, 0, c.status});
        // When accepted, the query returns the version the simulated unit was created with.
        EXPECT_EQ(KV_Hid_getBootVersion(t.transport), c.accepted ? kSimDefaultBootVersion : 0u)
            << c.storedBootVersion << "/" << c.status;
        SimUnit_injectFault(t.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_FINISH, 0, c.status});
        EXPECT_EQ(KV_Hid_finish(t.transport), c.accepted) << c.storedBootVersion << "/" << c.status;
    }
}

// Status 7 makes the reply refused, yet the decoded block is still filled in. The status sits in
// the first parameter and the flash size in the second, and 0x100000 is the size SimTransport
// gives the unit by default.
TEST(HidTransport, RefusedReplyStillReachesTheCaller) {
    SimTransport t;
    SimUnit_injectFault(t.unit.get(), SimFault{SIM_FAULT_STATUS, CMD_FLASH_SIZE, 0, 7});
    ASSERT_TRUE(KV_Hid_sendCommand(t.transport, CMD_FLASH_SIZE, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2,
                                   0, 0, 0));
    CommandBlock reply{};
    EXPECT_FALSE(KV_Hid_readReply(t.transport, &reply));
    EXPECT_EQ(reply.param1, 7u);
    EXPECT_EQ(reply.param2, 0x100000u);
}

// The hook records each progress call so the whole sequence can be compared at once.
TEST(HidTransport, DataPhasesAndProgress) {
    SimTransport t;
    std::vector<ProgressEvent> events;
    t.transport->progressHook = [&events](uint32_t event, uint32_t count, uint32_t total) {
        events.push_back({event, count, total});
    };
    std::vector<uint8_t> data(256);
    std::iota(data.begin(), data.end(), uint8_t(0));

    // The data sum is passed as the write's last argument, matching what the simulated unit
    // checks.
    EXPECT_EQ(KV_Hid_write(t.transport, 0x2000, data.data(), 256, 0, 0, Bytes_sum(data.data(), 256)), HID_OK);
    // 256 bytes go out as four 64-byte data reports, with the command before them and the reply
    // after them, six reports in all.
    EXPECT_EQ(t.unit->reportsMoved, 6u) << "command, exactly four data reports, reply";
    // START carries 0 and the requested length. Each ADVANCE carries the bytes in that report and
    // the running total. END repeats 256 twice.
    EXPECT_EQ(events, (std::vector<ProgressEvent>{{HID_PROGRESS_START, 0, 256},
                                                  {HID_PROGRESS_ADVANCE, 64, 64},
                                                  {HID_PROGRESS_ADVANCE, 64, 128},
                                                  {HID_PROGRESS_ADVANCE, 64, 192},
                                                  {HID_PROGRESS_ADVANCE, 64, 256},
                                                  {HID_PROGRESS_END, 256, 256}}));

    events.clear();
    std::vector<uint8_t> back(256);
    // Mode 1 reads back what the write stored at the same address.
    EXPECT_EQ(KV_Hid_read(t.transport, 0x2000, back.data(), 256, 1), HID_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(events.front(), (ProgressEvent{HID_PROGRESS_START, 0, 256}));
    EXPECT_EQ(events.size(), 6u);
    EXPECT_EQ(events.back(), (ProgressEvent{HID_PROGRESS_END, 256, 256})) << "the end carries the reply's count";

    // A read of nothing still sends the command and takes the reply.
    const uint64_t before = t.unit->reportsMoved;
    // A length of zero still costs two reports, the command and the reply, with no data phase
    // between them.
    EXPECT_EQ(KV_Hid_read(t.transport, 0x2000, back.data(), 0, 0), HID_OK);
    EXPECT_EQ(t.unit->reportsMoved - before, 2u);
}

TEST(HidTransport, UnitVanishingMidTransfer) {
    // Read: the unit is gone after the command and two data reports.
    {
        // Each scope uses a fresh unit, because a vanished unit stays gone.
        SimTransport t;
        std::vector<ProgressEvent> events;
        t.transport->progressHook = [&events](uint32_t event, uint32_t count, uint32_t total) {
            events.push_back({event, count, total});
        };
        std::vector<uint8_t> buffer(512);
        // A count of 3 lets the command and two data reports through, then the unit stops
        // answering.
        SimUnit_vanishAfter(t.unit.get(), 3);
        EXPECT_EQ(KV_Hid_read(t.transport, 0, buffer.data(), 512, 0), HID_DATA_FAILED);
        // The failed read still ends its progress with END, carrying 0 and the requested 512.
        EXPECT_EQ(events.back(), (ProgressEvent{HID_PROGRESS_END, 0, 512}));
        // The unit is gone, so later queries fail and return zero.
        EXPECT_EQ(KV_Hid_getBootVersion(t.transport), 0u);
        EXPECT_TRUE(KV_Hid_isConnected(t.transport)) << "closing the handle is the owner's decision";
    }
    // Write: gone after the command and one data report; nothing reaches the flash.
    {
        SimTransport t;
        std::vector<ProgressEvent> events;
        t.transport->progressHook = [&events](uint32_t event, uint32_t count, uint32_t total) {
            events.push_back({event, count, total});
        };
        std::vector<uint8_t> data(512, 0x42);
        // A count of 2 lets only the command and one 64-byte data report through.
        SimUnit_vanishAfter(t.unit.get(), 2);
        EXPECT_EQ(KV_Hid_write(t.transport, 0, data.data(), 512, 0, 0, Bytes_sum(data.data(), 512)), HID_DATA_FAILED);
        // END carries the 64 bytes actually sent, as both count and total.
        EXPECT_EQ(events.back(), (ProgressEvent{HID_PROGRESS_END, 64, 64}));
        // Flash still holds 0xFF at address 0, so the simulated unit stored nothing from the
        // partial write.
        EXPECT_EQ(t.unit->flash[0], 0xFF);
    }
    // Erase: gone before the reply.
    {
        SimTransport t;
        // Only the command gets through; the reply never comes.
        SimUnit_vanishAfter(t.unit.get(), 1);
        EXPECT_EQ(KV_Hid_erase(t.transport, 0, 4096), HID_DATA_FAILED);
        // Once the unit is gone, the next command cannot even be sent.
        EXPECT_EQ(KV_Hid_erase(t.transport, 0, 4096), HID_NOT_SENT);
    }
}

TEST(HidTransport, StalledReplyFailsItsCommandAndArrivesLate) {
    SimTransport t;
    // The stall holds back the flash size reply past the point where the query gives up waiting.
    SimUnit_injectFault(t.unit.get(), SimFault{SIM_FAULT_STALL, CMD_FLASH_SIZE, 0, 0});
    EXPECT_EQ(KV_Hid_getFlashSize(t.transport), 0u);
    // The late reply is still on its way and is what the host reads next.
    CommandBlock reply{};
    // No new command is sent here: this read picks up the stalled reply, which still carries the
    // flash size command code and the unit's 0x100000.
    EXPECT_TRUE(KV_Hid_readReply(t.transport, &reply));
    EXPECT_EQ(reply.code, CMD_FLASH_SIZE);
    EXPECT_EQ(reply.param2, 0x100000u);
}
