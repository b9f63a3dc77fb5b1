// The report trace: its lines read back as written, hostile lines refused by their number, the channel
// wrapper recording both ways with the data phases left undecoded, and the trace file (a new file of the
// user's alone, refused when anything is at its path, one early end on a full disk while the job goes on, many
// threads at once).
#include "base/Bytes.h"
#include "common_k27/HidTransport.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ReportTrace.h"
#include "platform/TraceFile.h"
#include "sim/SimUnit.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A recorder that keeps the trace in memory, its header first.
class StringRecorder final : public ReportRecorder {
public:
    void append(const char *line, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        text_.append(line, length);
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_ = std::string(kReportTraceHeader) + "\n";
};

// A command block's 64 payload bytes as the transport sends them.
TraceReport commandReport(uint8_t code, uint32_t param1, uint32_t param2, uint32_t param3, uint32_t mode,
                          uint32_t param4) {
    CommandBlock block;
    CommandBlock_fill(&block, code, param1, param2, param3, mode, param4);
    TraceReport report;
    report.payloadSize = kHidPayloadSize;
    std::memset(report.payload, 0xCC, sizeof report.payload);
    CommandBlock_encode(&block, report.payload);
    report.moved = kHidReportSize;
    return report;
}

std::string formatted(const TraceReport &report, bool hint = true) {
    char line[kReportTraceLineMax + 1];
    const size_t length = ReportTrace_formatLine(report, hint, line, sizeof line);
    return std::string(line, length);
}

// Every kind of report line reads back as it was written: whole reports both ways, short and empty reads,
// a count other than the bytes, and reports that did not move.
TEST(ReportTrace, LinesReadBackAsWritten) {
    std::vector<TraceReport> reports;
    TraceReport out = commandReport(CMD_READ, 0x1E0, 1, 0, 0, 0);
    out.micros = 1234567;
    out.channel = 1;
    reports.push_back(out);
    TraceReport shortIn;
    shortIn.micros = 1234999;
    shortIn.channel = 2;
    shortIn.direction = TRACE_IN;
    shortIn.payloadSize = 10;
    for (size_t i = 0; i < 10; ++i) {
        shortIn.payload[i] = uint8_t(0xF0 + i);
    }
    shortIn.moved = 11;
    reports.push_back(shortIn);
    TraceReport emptyIn = shortIn;
    emptyIn.payloadSize = 0;
    emptyIn.moved = 0;
    reports.push_back(emptyIn);
    TraceReport partlyTaken = out;
    partlyTaken.moved = 33;
    reports.push_back(partlyTaken);
    TraceReport timedOut = emptyIn;
    timedOut.result = REPORT_TIMEOUT;
    reports.push_back(timedOut);
    TraceReport gone = out;
    gone.result = REPORT_GONE;
    gone.moved = 0;
    reports.push_back(gone);

    std::string text = std::string(kReportTraceHeader) + "\n# a note\n\n";
    for (const TraceReport &report : reports) {
        text += formatted(report);
    }
    TraceReading reading;
    ASSERT_TRUE(ReportTrace_read(text, &reading)) << reading.badLine << ": " << reading.problem;
    ASSERT_EQ(reading.reports.size(), reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        const TraceReport &want = reports[i];
        const TraceReport &got = reading.reports[i];
        EXPECT_EQ(got.line, i + 4) << i;
        EXPECT_EQ(got.micros, want.micros) << i;
        EXPECT_EQ(got.channel, want.channel) << i;
        EXPECT_EQ(got.direction, want.direction) << i;
        EXPECT_EQ(got.result, want.result) << i;
        EXPECT_EQ(got.moved, want.moved) << i;
        ASSERT_EQ(got.payloadSize, want.payloadSize) << i;
        EXPECT_EQ(std::memcmp(got.payload, want.payload, want.payloadSize), 0) << i;
    }
    const std::vector<std::string> lines = ProgramRun_lines(text);
    EXPECT_EQ(lines[3], "1.234567 c1 out f217e0010000010000000000000000000000004849444303030000" +
                            std::string(74, 'c') + " # CMD_READ address 0x01e000 length 0x100 mode 0");
    EXPECT_EQ(lines[4], "1.234999 c2 in f0f1f2f3f4f5f6f7f8f9");
    EXPECT_EQ(lines[5], "1.234999 c2 in - moved=0");
    EXPECT_TRUE(lines[6].find(std::string(74, 'c') + " moved=33 # CMD_READ") != std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "1.234999 c2 in - timeout");
    EXPECT_TRUE(lines[8].find(std::string(74, 'c') + " gone # CMD_READ") != std::string::npos) << lines[8];
}

// The hint names the command and where it acts, or the reply's status and value; a report that is no
// well-formed block, or a line asked for without a hint, has none.
TEST(ReportTrace, HintsNameTheCommandAndWhereItActs) {
    const struct {
        TraceReport report;
        TraceDirection direction;
        const char *hint;
    } cases[] = {
        {commandReport(CMD_ERASE, 0x11F, 16, 0, 0, 0), TRACE_OUT, " # CMD_ERASE address 0x11f000 length 0x10000"},
        {commandReport(CMD_READ, 0x160, 2, 0, 1, 0), TRACE_OUT, " # CMD_READ address 0x016000 length 0x200 mode 1"},
        {commandReport(CMD_WRITE, 0x19000, 0x40, 0x3000, 1, 0xABCDEF), TRACE_OUT,
         " # CMD_WRITE address 0x1900000 length 0x4000 mode 1 scrambled 0x3000 checksum 0x00abcdef"},
        {commandReport(CMD_FINISH, 1, 2, 0, 0, 0), TRACE_OUT, " # CMD_FINISH"},
        {commandReport(CMD_REJECT, 1, 2, 0, 0, 0), TRACE_OUT, " # CMD_REJECT"},
        {commandReport(0x42, 0, 0, 0, 0, 0), TRACE_OUT, " # command 0x42"},
        {commandReport(CMD_BOOT_VERSION, 0, 1046, 0, 0, 0), TRACE_IN, " # reply CMD_BOOT_VERSION status 0 value 1046"},
        {commandReport(CMD_WRITE, 2, 0, 0, 0, 0), TRACE_IN, " # reply CMD_WRITE status 2 value 0"},
    };
    for (const auto &c : cases) {
        TraceReport report = c.report;
        report.direction = c.direction;
        const std::string line = formatted(report);
        ASSERT_GT(line.size(), std::strlen(c.hint));
        EXPECT_EQ(line.substr(line.size() - 1 - std::strlen(c.hint)), std::string(c.hint) + "\n");
        EXPECT_EQ(formatted(report, false).find('#'), std::string::npos) << line;
    }
    TraceReport broken = commandReport(CMD_READ, 1, 1, 0, 0, 0);
    broken.payload[10] ^= 1;  // the checksum no longer holds
    EXPECT_EQ(formatted(broken).find('#'), std::string::npos);
}

// A trace comes from outside (a user hands in what a real unit said): every malformed line is refused with its
// line number and the reports before it are kept; nothing crashes, nothing reads past the text.
TEST(ReportTrace, HostileLinesAreRefusedByTheirNumber) {
    const std::string header = std::string(kReportTraceHeader) + "\n";
    TraceReport finish = commandReport(CMD_FINISH, 1, 2, 0, 0, 0);
    finish.channel = 1;
    const std::string good = formatted(finish);
    const std::string goodHex = good.substr(good.find("out ") + 4, 128);
    const struct {
        std::string text;
        size_t badLine;
        const char *problem;
    } cases[] = {
        {"", 1, "empty"},
        {"0.000001 c1 out " + goodHex + "\n", 1, "first line"},
        {"# torvane report trace 2\n", 1, "first line"},
        {header + good + "0.000001 c1 out " + goodHex.substr(0, 127) + "x\n", 3, "hex digit"},
        {header + "0.000001 c1 out " + goodHex.substr(0, 127) + "\n", 2, "odd number"},
        {header + "0.000001 c1 in " + goodHex + "ab\n", 2, "more than 64"},
        {header + "0.000001 c1 out " + goodHex.substr(0, 126) + "\n", 2, "all of its 64"},
        {header + "0.000001 c1 sent " + goodHex + "\n", 2, "neither out nor in"},
        {header + "0.000001 c1 OUT " + goodHex + "\n", 2, "neither out nor in"},
        {header + "0.000001 c1 inn ab\n", 2, "neither out nor in"},
        {header + "1.5 c1 in ab\n", 2, "six decimals"},
        {header + "x.000001 c1 in ab\n", 2, "six decimals"},
        {header + "1234567890123.000001 c1 in ab\n", 2, "six decimals"},
        {header + "-1.000001 c1 in ab\n", 2, "six decimals"},
        {header + "0.000001 c0 in ab\n", 2, "channel"},
        {header + "0.000001 x1 in ab\n", 2, "channel"},
        {header + "0.000001 c in ab\n", 2, "channel"},
        {header + "0.000001 c12345678901 in ab\n", 2, "channel"},
        {header + "0.000001 c1 in ab timed-out\n", 2, "outcome"},
        {header + "0.000001 c1 in ab moved=66\n", 2, "outcome"},
        {header + "0.000001 c1 in ab moved=-1\n", 2, "outcome"},
        {header + "0.000001 c1 in ab moved=999999999999999999999\n", 2, "outcome"},
        {header + "0.000001 c1 in abcd moved=2\n", 2, "count differ"},
        {header + "0.000001 c1 in ab timeout\n", 2, "count differ"},
        {header + "0.000001 c1 in\n", 2, "4 or 5 fields"},
        {header + "0.000001 c1 in ab gone extra\n", 2, "4 or 5 fields"},
        {header + std::string("0.000001 c1 in a\0b\n", 19), 2, "hex digit"},
        {header + good + good + "0.000001 c1 in " + std::string(400, 'a') + "\n", 4, "longer than 400"},
        {header + "# " + std::string(500, 'x') + "\n", 2, "longer than 400"},
    };
    for (const auto &c : cases) {
        TraceReading reading;
        EXPECT_FALSE(ReportTrace_read(c.text, &reading)) << c.text;
        EXPECT_EQ(reading.badLine, c.badLine) << c.text;
        EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << reading.problem << " / " << c.text;
        EXPECT_EQ(reading.reports.size(), c.badLine > 2 ? c.badLine - 2 : 0) << c.text;
    }
    // Lines from another system's editor keep their "\r"; a last line without its end is read.
    TraceReading reading;
    std::string crlf = header + good;
    crlf.insert(crlf.size() - 1, "\r");
    EXPECT_TRUE(ReportTrace_read(crlf + good.substr(0, good.size() - 1), &reading)) << reading.problem;
    EXPECT_EQ(reading.reports.size(), 2u);
}

// The wrapped channel records each report after it moved, both ways, failed ones too, and the reports of a
// data phase as data even where their bytes happen to form a block; the channel's note line names its path
// with the control characters escaped.
TEST(ReportTraceChannel, RecordsEveryReportBothWaysWithTheDataPhasesUndecoded) {
    std::shared_ptr<SimUnit> unit = SimUnit_create(0x100000, 1046);
    auto recorder = std::make_shared<StringRecorder>();
    HidTransport *transport = HidTransport_create();
    KV_Hid_attach(transport, KV_Hid_open(ReportTrace_wrap(SimUnit_connect(unit), recorder, "sim\n[unit]")));
    EXPECT_EQ(KV_Hid_getBootVersion(transport), 1046u);
    // Data whose first 27 bytes are a well-formed erase block.
    std::vector<uint8_t> data(kFlashUnit, 0x5A);
    const TraceReport lookalike = commandReport(CMD_ERASE, 0, 0x100, 0, 0, 0);
    std::memcpy(data.data(), lookalike.payload, kCommandBlockSize);
    EXPECT_EQ(KV_Hid_write(transport, 0x2000, data.data(), kFlashUnit, 0, 0, Bytes_sum(data.data(), data.size())),
              HID_OK);
    std::vector<uint8_t> back(kFlashUnit);
    EXPECT_EQ(KV_Hid_read(transport, 0x2000, back.data(), kFlashUnit, 0), HID_OK);
    EXPECT_EQ(back, data);
    SimUnit_injectFault(unit.get(), {SIM_FAULT_DROP_REPLY, CMD_FLASH_SIZE, 0, 0});
    EXPECT_EQ(KV_Hid_getFlashSize(transport), 0u);
    HidTransport_free(transport);

    const std::string text = recorder->text();
    TraceReading reading;
    ASSERT_TRUE(ReportTrace_read(text, &reading)) << reading.badLine << ": " << reading.problem;
    const std::vector<std::string> lines = ProgramRun_lines(text);
    ASSERT_EQ(lines.size(), 2u + 2 + 6 + 6 + 2);
    EXPECT_TRUE(lines[1].starts_with("# 0.")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" c1 open sim\\x0a[unit]")) << lines[1];
    const std::vector<std::string> expected = {
        "out # CMD_BOOT_VERSION",
        "in # reply CMD_BOOT_VERSION status 0 value 1046",
        "out # CMD_WRITE address 0x002000 length 0x100 mode 0 scrambled 0x0 checksum 0x",
        "out",
        "out",
        "out",
        "out",
        "in # reply CMD_WRITE status 0 value 0",
        "out # CMD_READ address 0x002000 length 0x100 mode 0",
        "in",
        "in",
        "in",
        "in",
        "in # reply CMD_READ status 0 value 256",
        "out # CMD_FLASH_SIZE",
        "in",
    };
    ASSERT_EQ(reading.reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &line = lines[i + 2];
        const std::string direction = expected[i].substr(0, expected[i].find(' '));
        EXPECT_NE(line.find(" c1 " + direction + " "), std::string::npos) << line;
        const size_t hint = expected[i].find('#');
        if (hint == std::string::npos) {
            EXPECT_EQ(line.find('#'), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find(expected[i].substr(hint)), std::string::npos) << line;
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(reading.reports[3 + i].payload, data.data() + i * kHidPayloadSize, kHidPayloadSize), 0);
        EXPECT_EQ(std::memcmp(reading.reports[9 + i].payload, data.data() + i * kHidPayloadSize, kHidPayloadSize), 0);
    }
    EXPECT_EQ(lines.back().substr(lines.back().find(" c1 ")), " c1 in - timeout");
    EXPECT_EQ(reading.reports.back().result, REPORT_TIMEOUT);
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("trace");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// The trace file is new, of the user's alone (it may hold the unit's data), and holds the header and every
// line appended, in order, once finished.
TEST_F(TraceFileTest, IsANewFileOfTheUsersAloneHoldingEveryLine) {
    const fs::path path = folder_ / "unit.trace";
    std::string failure;
    std::shared_ptr<TraceFile> trace = TraceFile_open(path.string(), &failure);
    ASSERT_NE(trace, nullptr) << failure;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ProgramRun_readText(path), std::string(kReportTraceHeader) + "\n") << "the header is there at once";
    std::string expected = std::string(kReportTraceHeader) + "\n";
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "# line " + std::to_string(i) + "\n";
        trace->append(line.data(), line.size());
        expected += line;
    }
    EXPECT_EQ(TraceFile_finish(trace.get()), "");
    EXPECT_EQ(ProgramRun_readText(path), expected);
    trace->append("# late\n", 7);
    EXPECT_EQ(TraceFile_finish(trace.get()), "");
    EXPECT_EQ(ProgramRun_readText(path), expected) << "a line after the end is dropped";
    EXPECT_EQ(TraceFile_takeFault(trace.get()), "");
}

// Whatever is at the path (a file, a link to one, a dangling link, a pipe, a folder) is refused and left as it
// was; nothing is created through a link.
TEST_F(TraceFileTest, RefusesEveryPathThatExists) {
    const fs::path file = folder_ / "kept.dkv";
    { std::ofstream(file) << "the user's package"; }
    const fs::path link = folder_ / "link.trace";
    fs::create_symlink(file, link);
    const fs::path dangling = folder_ / "dangling.trace";
    fs::create_symlink(folder_ / "made-through-a-link", dangling);
    const fs::path pipe = folder_ / "pipe.trace";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path &path : {file, link, dangling, pipe, folder_}) {
        std::string failure;
        EXPECT_EQ(TraceFile_open(path.string(), &failure), nullptr) << path;
        EXPECT_NE(failure.find(path.string()), std::string::npos) << failure;
        EXPECT_NE(failure.find("exists (a trace never replaces a file)"), std::string::npos) << failure;
    }
    EXPECT_EQ(ProgramRun_readText(file), "the user's package");
    EXPECT_FALSE(fs::exists(folder_ / "made-through-a-link"));
    std::string failure;
    EXPECT_EQ(TraceFile_open((folder_ / "no-such-folder" / "x.trace").string(), &failure), nullptr);
    EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
}

// A file that stops taking lines (here: the file-size limit, as on a full disk) ends the trace after its last
// whole line with one log record; every device operation still succeeds.
TEST_F(TraceFileTest, AFullDiskEndsTheTraceOnceAndTheJobGoesOn) {
    const fs::path path = folder_ / "unit.trace";
    LogCapture log;
    UnitFixture fixture(0x100000);
    std::string failure;
    std::shared_ptr<TraceFile> trace = TraceFile_open(path.string(), &failure);
    ASSERT_NE(trace, nullptr) << failure;
    UnitDevice_setRecorder(fixture.device, trace);

    constexpr uint64_t kLimit = 64 * 1024;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{kLimit, saved.rlim_max};
    const sighandler_t savedSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<uint8_t> data(0x40000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 31 + 7);
    }
    const bool connected = fixture.connect();
    bool written = true;
    for (uint32_t address = 0x40000; address < 0xC0000; address += uint32_t(data.size())) {
        written = written && KV_Machine_writeArea(fixture.device, address, data.data(), uint32_t(data.size()), 0, 1);
    }
    TraceFile_sync(trace.get());
    std::vector<uint8_t> back(data.size());
    const bool read = KV_Machine_readFlash(fixture.device, 0x80000, back.data(), uint32_t(back.size()), 1);
    const std::string fault = TraceFile_finish(trace.get());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    EXPECT_TRUE(connected);
    EXPECT_TRUE(written);
    EXPECT_TRUE(read);
    EXPECT_EQ(back, data);
    EXPECT_EQ(fault, "cannot write " + path.string() + ": File too large");
    EXPECT_LE(fs::file_size(path), kLimit);
    TraceReading reading;
    EXPECT_TRUE(ReportTrace_read(ProgramRun_readText(path), &reading)) << reading.badLine << ": " << reading.problem;
    EXPECT_GT(reading.reports.size(), 100u);
    EXPECT_EQ(LogCapture::messages("TraceFile"),
              std::vector<std::string>{"the trace ended early: cannot write " + path.string() + ": File too large"});
    EXPECT_EQ(TraceFile_takeFault(trace.get()), fault);
    EXPECT_EQ(TraceFile_takeFault(trace.get()), "") << "one warning";
}

// Several threads append at once, past the buffers' size: every line arrives whole, each thread's in its order.
TEST_F(TraceFileTest, LinesOfManyThreadsArriveWholeAndInTheirOrder) {
    const fs::path path = folder_ / "many.trace";
    std::shared_ptr<TraceFile> trace = TraceFile_open(path.string(), nullptr);
    ASSERT_NE(trace, nullptr);
    constexpr int kThreads = 4;
    constexpr int kLines = 6000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&trace, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "# " + std::to_string(t) + " " + std::to_string(i) + " " +
                                         std::string(100, char('a' + t)) + "\n";
                trace->append(line.data(), line.size());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(TraceFile_finish(trace.get()), "");
    const std::vector<std::string> lines = ProgramRun_fileLines(path);
    ASSERT_EQ(lines.size(), size_t(1 + kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "# %d %d", &t, &n), 2) << lines[i];
        ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
        EXPECT_EQ(n, next[size_t(t)]++) << lines[i];
        EXPECT_EQ(lines[i].size(), lines[i].find(std::string(100, char('a' + t))) + 100) << lines[i];
    }
}

}  // namespace
