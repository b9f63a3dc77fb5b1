// The service commands against the simulated unit: the device information file and the server data
// dump, with their texts, progress and failures.
#include "common_k27/KV_Machine.h"
#include "job/ServiceCommands.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appended to the dump's failure texts so the expected sink events match byte for byte.
const std::string kGbkBang = "\xA3\xA1";  // full-width exclamation mark

// Always checks the kind, and for the three kinds with fixed texts also checks text, caption and
// icon; any other kind, such as SERVICE_READY, is checked by kind alone.
void expectOutcome(const ServiceOutcome &outcome, ServiceOutcomeKind kind) {
    EXPECT_EQ(outcome.kind, kind);
    switch (kind) {
    case SERVICE_NOT_CONNECTED:
        EXPECT_STREQ(outcome.text, "   No hardware connected!");
        EXPECT_EQ(outcome.caption, nullptr);
        EXPECT_TRUE(outcome.errorIcon);
        break;
    case SERVICE_WRITTEN:
        EXPECT_STREQ(outcome.text, "Write Ok!");
        EXPECT_STREQ(outcome.caption, "Tips");
        EXPECT_FALSE(outcome.errorIcon);
        break;
    case SERVICE_NOT_WRITTEN:
        EXPECT_STREQ(outcome.text, "Write Error!");
        EXPECT_EQ(outcome.caption, nullptr);
        EXPECT_TRUE(outcome.errorIcon);
        break;
    default:
        break;
    }
}

// Each test gets a fresh scratch folder, deleted with everything in it by TearDown.
class ServiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("service");
        // An empty path means no folder could be made, and the assertion stops the test before any
        // file is written.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A connected classic unit whose server area (at 0x19000) has serverSize bytes of a pattern.
    void connectUnit(uint32_t serverSize) {
        BlockAreas areas;
        areas.serverSize = serverSize;
        areas.updateToolSize = 0x1000;
        f.putMainSetting(kMainSettingAddressClassic, MakeMainSetting(BoardId("K27A"), 521, areas));
        // The pattern is always 0x2000 bytes whatever serverSize is, and i * 5 + 1 is cut to a
        // byte, so index 51 gives 0; the uneven values make a block read from the wrong address
        // show as a mismatch.
        server.resize(0x2000);
        for (size_t i = 0; i < server.size(); ++i) {
            server[i] = uint8_t(i * 5 + 1);
        }
        f.put(0x19000, server);
        ASSERT_TRUE(f.connect());
        // Clearing the events leaves only those raised by the command under test.
        f.sink.events.clear();
    }

    fs::path folder_;
    UnitFixture f;
    std::vector<uint8_t> server;
};

}  // namespace

// Before f.connect() the fixture's device counts as not connected, like a null device, and no
// command creates the file.
TEST_F(ServiceCommandsTest, NothingRunsWithoutAUnit) {
    const fs::path path = folder_ / "info.txt";
    expectOutcome(ServiceCommand_check(f.device), SERVICE_NOT_CONNECTED);
    expectOutcome(ServiceCommand_writeInfo(f.device, path.c_str()), SERVICE_NOT_CONNECTED);
    expectOutcome(ServiceCommand_dumpServer(f.device, path.c_str()), SERVICE_NOT_CONNECTED);
    expectOutcome(ServiceCommand_check(nullptr), SERVICE_NOT_CONNECTED);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(f.connect());
    expectOutcome(ServiceCommand_check(f.device), SERVICE_READY);
}

TEST_F(ServiceCommandsTest, InformationFileHoldsTheTwelveLines) {
    connectUnit(0x2000);
    // A client name longer than the 99 characters a file text holds.
    const std::string longClient = "TQA" + std::string(117, 'c');
    // Copies 121 bytes, the 120 characters and their terminating null, so only 99 of them reach
    // the file.
    memcpy(f.device->clientRecord.bytes, longClient.c_str(), longClient.size() + 1);
    const fs::path path = folder_ / "info.txt";
    expectOutcome(ServiceCommand_writeInfo(f.device, path.c_str()), SERVICE_WRITTEN);
    const std::string expected =
        "502:0\n"
        "boot:1046\n"
        "flash size:8388608\n"
        "main setting version:2\n"
        "broad name:K27A\n"
        "program version:521\n"
        "client:" +
        longClient.substr(0, 99) +
        "\n"
        "gps version:21060207;size:65536\n"
        "voice version:21060207;size:77824\n"
        "radar mute version:21060207;size:4096\n"
        "update version:\xD3\xD0;size:4096\n"
        "server version:8192;size:4096\n";
    EXPECT_EQ(ProgramRun_readText(path), expected);
    // Writing the information file only reads the unit; no write command reaches it.
    EXPECT_TRUE(f.commands(CMD_WRITE).empty());
}

TEST_F(ServiceCommandsTest, InformationFileThatCannotBeWrittenIsAnError) {
    connectUnit(0x2000);
    const fs::path missingFolder = folder_ / "missing" / "info.txt";
    expectOutcome(ServiceCommand_writeInfo(f.device, missingFolder.c_str()), SERVICE_NOT_WRITTEN);
    // /dev/full opens but refuses writes, so a short write must still give SERVICE_NOT_WRITTEN;
    // the check is skipped where the device does not exist.
    if (fs::exists("/dev/full")) {
        expectOutcome(ServiceCommand_writeInfo(f.device, "/dev/full"), SERVICE_NOT_WRITTEN);
    }
}

TEST_F(ServiceCommandsTest, ServerDataIsReadInWholeBlocksAndSavedWithItsFullLength) {
    struct Case {
        uint32_t size;
        uint32_t blocks;
    };
    // 8192 bytes are 32 whole 256-byte blocks; 300 give 1 block and 44 zero bytes; 100 give no
    // block and a file of 100 zeros; 0 gives an empty file.
    for (const Case &c : {Case{8192, 32}, Case{300, 1}, Case{100, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.size);
        UnitFixture &unit = f;
        // connectUnit reconnects on every pass, so the recorded commands are cleared and
        // readsBefore leaves out the reads the connection itself makes.
        unit.unit->commands.clear();
        connectUnit(c.size);
        const size_t readsBefore = unit.commands(CMD_READ).size();
        const fs::path path = folder_ / ("server" + std::to_string(c.size) + ".bin");
        expectOutcome(ServiceCommand_dumpServer(unit.device, path.c_str()), SERVICE_WRITTEN);

        const std::vector<CommandBlock> reads = unit.commands(CMD_READ);
        ASSERT_EQ(reads.size() - readsBefore, c.blocks);
        for (size_t i = readsBefore; i < reads.size(); ++i) {
            // param1 counts 256-byte units, so the second block at 0x19100 is read with param1
            // 0x191.
            EXPECT_EQ(reads[i].param1 * 256, 0x19000 + 256 * (i - readsBefore));
            EXPECT_EQ(reads[i].param2, 1u);
            EXPECT_EQ(reads[i].mode, 1);
        }
        std::string expected(server.begin(), server.begin() + c.blocks * 256);
        expected.resize(c.size, '\0');  // what no whole block covered is saved as zeros
        EXPECT_EQ(ProgramRun_readText(path), expected);
        ASSERT_FALSE(unit.sink.events.empty());
        EXPECT_EQ(unit.sink.events.front(), (SinkEvent{0, 10000, "Load "}));
        EXPECT_EQ(unit.sink.events.back(), (SinkEvent{1, 10000, "Load "}));
        EXPECT_TRUE(unit.commands(CMD_WRITE).empty());
        EXPECT_TRUE(unit.commands(CMD_ERASE).empty());
    }
}

TEST_F(ServiceCommandsTest, ServerDumpFailures) {
    connectUnit(0x2000);
    const fs::path path = folder_ / "server.bin";
    // Drops the unit's reply to one read, so the dump fails part way and no file is left behind.
    SimUnit_injectFault(f.unit.get(), SimFault{SIM_FAULT_DROP_REPLY, CMD_READ, 3, 0});
    expectOutcome(ServiceCommand_dumpServer(f.device, path.c_str()), SERVICE_NOT_WRITTEN);
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{3, 10000, "read fail" + kGbkBang}));
    EXPECT_FALSE(fs::exists(path));

    f.sink.events.clear();
    const fs::path missingFolder = folder_ / "missing" / "server.bin";
    expectOutcome(ServiceCommand_dumpServer(f.device, missingFolder.c_str()), SERVICE_NOT_WRITTEN);
    ASSERT_GE(f.sink.events.size(), 2u);
    // The second-to-last event is the one that closes the reading, so all blocks are read before
    // the file is opened and the open failure comes last.
    EXPECT_EQ(f.sink.events[f.sink.events.size() - 2], (SinkEvent{1, 10000, "Load "}));
    EXPECT_EQ(f.sink.events.back(), (SinkEvent{3, 10000, "open file fail" + kGbkBang}));

    // A file that does not take every byte is not reported as written.
    if (fs::exists("/dev/full")) {
        // Every block is read, but the file takes fewer bytes than were written, so the dump is
        // not reported as written.
        expectOutcome(ServiceCommand_dumpServer(f.device, "/dev/full"), SERVICE_NOT_WRITTEN);
    }
}
