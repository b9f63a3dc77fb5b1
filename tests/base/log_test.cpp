/*
 * Tests that Log_print trims the source path and one line end, caps the message and passes each
 * record with the user value to whatever sink is set. Further checks cover a linked filter list,
 * the console sink's line format, and changing the sink and filters while another thread logs. The
 * fixture installs a collecting sink with a known user value before each test. Afterwards it
 * restores the console sink and clears the filters, so tests outside the fixture start from those
 * settings.
 */
#include "base/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies of one sink call's seven arguments, in the sink's parameter order, kept as owned strings
// so checks can run after the call has returned.
struct Record {
    uint32_t userValue;
    std::string file;
    int32_t line;
    std::string function;
    uint32_t reserved;
    int32_t level;
    std::string message;
};

// Shared by every LogTest test and cleared in SetUp; it is a plain vector, so only sinks called on
// the test's own thread append to it (the threading test swaps in countingSink instead).
std::vector<Record> g_records;

void collectingSink(uint32_t userValue, const char *fileName, int32_t line, const char *function, uint32_t reserved,
                    int32_t level, const char *message) {
    g_records.push_back({userValue, fileName, line, function, reserved, level, message});
}

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        // Each record must carry this user value back; the first test checks it.
        Log_setSink(collectingSink, 0xC0FFEE);
    }
    void TearDown() override {
        Log_setSink(Log_consoleSink, 0);
        Log_setFilters(nullptr);
    }
};

TEST_F(LogTest, RecordCarriesFileNameLineFunctionAndInfoLevel) {
    // The trailing "\n" in the format is the one line end that gets stripped, leaving "boot:1".
    Log_print("..\\common_k27\\KV_Machine", 321, "KV_Machine_getDeveiceInfo", "boot:%d\n", 1);
    ASSERT_EQ(g_records.size(), 1u);
    const Record &r = g_records[0];
    EXPECT_EQ(r.userValue, 0xC0FFEEu);
    EXPECT_EQ(r.file, "KV_Machine");
    EXPECT_EQ(r.line, 321);
    EXPECT_EQ(r.function, "KV_Machine_getDeveiceInfo");
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.level, LOG_LEVEL_INFO);
    EXPECT_EQ(r.message, "boot:1");
}

// Only backslashes cut the path: "dir\\\\\\name" is dir, three backslashes and name, giving
// "name"; forward slashes are kept whole; a trailing backslash leaves an empty name.
TEST_F(LogTest, SourcePathIsCutAfterItsLastBackslash) {
    const struct {
        const char *path;
        const char *file;
    } cases[] = {
        {"..\\common_k27\\KV_Machine", "KV_Machine"},     {"TorvaneDlg", "TorvaneDlg"}, {"dir\\\\\\name", "name"},
        {"/unix/style/path.cpp", "/unix/style/path.cpp"}, {"trailing\\", ""},
    };
    for (const auto &c : cases) {
        Log_print(c.path, 1, "f", "x");
    }
    // One record per case, in order, so record i belongs to case i.
    ASSERT_EQ(g_records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(g_records[i].file, cases[i].file) << cases[i].path;
    }
}

// At most one "\n" or "\r\n" comes off the end: "a\n\n" keeps "a\n", "\r\n" alone becomes empty,
// and inner newlines stay.
TEST_F(LogTest, OnlyOneLineEndIsRemoved) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"start", "start"}, {"a\r\n", "a"}, {"a\n\n", "a\n"}, {"a\r\n\r\n", "a\r\n"},
        {"\n", ""},         {"\r\n", ""},   {"", ""},         {"mid\nline\n", "mid\nline"},
    };
    for (const auto &c : cases) {
        // Passing the text through "%s" keeps its characters from being read as a format.
        Log_print("f", 1, "g", "%s", c.text);
    }
    ASSERT_EQ(g_records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(g_records[i].message, cases[i].message) << i;
    }
}

TEST_F(LogTest, LongMessageIsCutAt4095Characters) {
    const std::string longText(5000, 'z');
    Log_print("f", 1, "g", "%s", longText.c_str());
    ASSERT_EQ(g_records.size(), 1u);
    // Of 5000 characters exactly 4095 remain.
    EXPECT_EQ(g_records[0].message, std::string(4095, 'z'));
}

// Only entries whose first field is 0 count, and the first of them decides: passThenSilence passes
// on its INFO entry and the WARN entry behind it is never reached, while module 7 entries are
// skipped whatever their level.
TEST_F(LogTest, FirstAllModulesFilterEntryDecides) {
    LogFilter silenceAll = {0, LOG_LEVEL_WARN, nullptr};
    LogFilter passInfo = {0, LOG_LEVEL_INFO, nullptr};
    LogFilter otherModuleSilences = {7, LOG_LEVEL_CRITICAL, nullptr};
    LogFilter otherThenPass = {7, LOG_LEVEL_CRITICAL, &passInfo};
    LogFilter passThenSilence = {0, LOG_LEVEL_INFO, &silenceAll};
    const struct {
        LogFilter *head;
        bool passes;
    } cases[] = {
        {nullptr, true},        {&silenceAll, false},     {&passInfo, true}, {&otherModuleSilences, true},
        {&otherThenPass, true}, {&passThenSilence, true},
    };
    for (const auto &c : cases) {
        g_records.clear();
        // The entries are locals linked through next; they stay alive until the test ends.
        Log_setFilters(c.head);
        Log_print("f", 1, "g", "x");
        EXPECT_EQ(g_records.size(), c.passes ? 1u : 0u);
    }
    // An entry asking for more than INFO silences the tool even behind entries of other modules.
    otherModuleSilences.next = &silenceAll;
    // Now module 7 (skipped) comes first, then the module 0 WARN entry, which drops the record.
    g_records.clear();
    Log_setFilters(&otherModuleSilences);
    Log_print("f", 1, "g", "x");
    EXPECT_TRUE(g_records.empty());
}

// With no sink the record is simply lost; the sink set afterwards receives only what is logged
// after it.
TEST_F(LogTest, WithoutSinkRecordsAreDropped) {
    Log_setSink(nullptr, 0);
    Log_print("f", 1, "g", "dropped %d", 1);
    Log_setSink(collectingSink, 0);
    Log_print("f", 2, "g", "kept");
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, "kept");
}

TEST_F(LogTest, ConsoleSinkPrintsOneAlignedLine) {
    testing::internal::CaptureStdout();
    Log_consoleSink(0, "KV_Machine", 123, "KV_Machine_write", 0, LOG_LEVEL_INFO, "write gps data[0x2E000][0x10000]");
    Log_consoleSink(0, "AVeryLongFileName", 7, "f", 0, LOG_LEVEL_NONE, "");
    const std::string out = testing::internal::GetCapturedStdout();
    // File name unpadded, line right-aligned in 5 columns, function right-aligned in 20 (16
    // characters get 4 spaces), then the level name, ": " and the message; the 17-character file
    // name is not cut.
    EXPECT_EQ(out,
              "[KV_Machine][  123][    KV_Machine_write][INFO]: write gps data[0x2E000][0x10000]\n"
              "[AVeryLongFileName][    7][                   f][]: \n");
    EXPECT_STREQ(Log_levelName(LOG_LEVEL_CRITICAL), "CRITICAL");
    // Levels outside the known range give an empty name rather than null.
    EXPECT_STREQ(Log_levelName(7), "");
    EXPECT_STREQ(Log_levelName(-1), "");
}

TEST_F(LogTest, PresetSinkWritesToStandardOutput) {
    Log_setSink(Log_consoleSink, 0);
    testing::internal::CaptureStdout();
    Log_print("TorvaneDlg", 88, "CTorvaneDlg::OnInitDialog", "start");
    // The 25-character function name overflows the 20 columns uncut, so the width is a minimum.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TorvaneDlg][   88][CTorvaneDlg::OnInitDialog][INFO]: start\n");
}

// Two sinks for the threading test: each counts its records, checks that its own user value came with
// them and says while it is inside a call.
std::atomic<int> g_inside[2];
// g_inside[i] is nonzero while sink i has a call in progress; g_received[i] counts records that
// sink i took.
std::atomic<int> g_received[2];
std::atomic<int> g_wrongUserValue;

template <int Which>
void countingSink(uint32_t userValue, const char *, int32_t, const char *, uint32_t, int32_t, const char *) {
    ++g_inside[Which];
    // The user value set with sink Which is Which + 1 (see the Log_setSink calls below), so a
    // mismatch means a record reached one setting's sink with the other setting's value.
    if (userValue != uint32_t(Which + 1)) {
        ++g_wrongUserValue;
    }
    ++g_received[Which];
    // Stretches each call so a sink change is likely to land while the old sink is still running.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    --g_inside[Which];
}

// The update job's thread logs while the window changes the sink and the filters: no record is torn
// between two settings, a replaced sink is no longer being called once the change returned, and filter
// entries may be freed once they are no longer set.
TEST_F(LogTest, SinkAndFiltersChangeSafelyWhileAnotherThreadLogs) {
    constexpr int kRecords = 4000;
    for (int i = 0; i < 2; ++i) {
        g_inside[i] = 0;
        g_received[i] = 0;
    }
    g_wrongUserValue = 0;
    Log_setSink(countingSink<0>, 1);
    std::atomic<bool> started{false};
    std::thread job([&] {
        started = true;
        for (int i = 0; i < kRecords; ++i) {
            Log_print("..\\common_k27\\KV_Machine", i, "KV_Machine_write", "write gps data[0x%X]", i);
        }
    });
    // Waits until the job has started, so the sink changes overlap its logging.
    while (!started) {
        std::this_thread::yield();
    }
    int stillInsideOldSink = 0;
    for (int round = 0; round < 200; ++round) {
        // Even rounds switch to sink 1 with user value 2, odd rounds to sink 0 with user value 1.
        const int next = round % 2 == 0 ? 1 : 0;
        Log_setSink(next == 1 ? countingSink<1> : countingSink<0>, uint32_t(next + 1));
        // Read right after Log_setSink returned: the replaced sink must have no call in progress,
        // so any nonzero value adds up.
        stillInsideOldSink += g_inside[1 - next];
        // The WARN entry silences records while it is set, and the unique_ptr frees it at the end
        // of the round, after it has been unset.
        auto silence = std::make_unique<LogFilter>(LogFilter{0, LOG_LEVEL_WARN, nullptr});
        Log_setFilters(silence.get());
        Log_setFilters(nullptr);
    }
    job.join();
    Log_setSink(collectingSink, 0);
    EXPECT_EQ(stillInsideOldSink, 0);
    EXPECT_EQ(g_wrongUserValue, 0);
    // Records logged while the silencing filter was set are lost, hence at most kRecords; at least
    // one must have got through.
    EXPECT_LE(g_received[0] + g_received[1], kRecords);
    EXPECT_GT(g_received[0] + g_received[1], 0);
}

}  // namespace
