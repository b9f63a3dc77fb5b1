// The progress bar texts: download statistics and device progress.
#include "job/ProgressText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kSpeed100KiB = 10000000;  // as the downloader posts it
constexpr uint32_t kBytesPerSecondAt100KiB = 100 * 1024;

std::string download(uint64_t speed, uint32_t received, uint32_t total) {
    char text[256];
    return ProgressText_download(text, sizeof text, speed, received, total);
}

}  // namespace

TEST(ProgressText, DownloadStatistics) {
    struct Case {
        const char *name;
        uint64_t speed;
        uint32_t received, total;
        std::string expected;
    };
    const Case cases[] = {
        {"half of 1 MiB at 100 KiB/s", kSpeed100KiB, 524288, 1048576,
         "Updated percent50.00% Speed100.00Kb/s  Remaining time5Second"},
        {"3725 s", kSpeed100KiB, 0, 3725 * kBytesPerSecondAt100KiB,
         "Updated percent0.00% Speed100.00Kb/s  Remaining time1Hour2Minute5Second"},
        {"3600 s leaves the minutes out", kSpeed100KiB, 0, 3600 * kBytesPerSecondAt100KiB,
         "Updated percent0.00% Speed100.00Kb/s  Remaining time1Hour0Second"},
        {"59 s", kSpeed100KiB, 0, 59 * kBytesPerSecondAt100KiB,
         "Updated percent0.00% Speed100.00Kb/s  Remaining time59Second"},
        {"end of a download", 0, 777, 777, "Updated percent100.00% Speed0.00Kb/s  Remaining time0Second"},
        {"no total known", 2500000, 4096, 0, "Updated percent0.00% Speed25.00Kb/s  Remaining time0Second"},
        // 100 MiB/s is above what 32 bits of the posted figure hold; 200 MiB left take 2 s.
        {"speed beyond 32 bits", 102400ull * 100000, 0, 200u << 20,
         "Updated percent0.00% Speed102400.00Kb/s  Remaining time2Second"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download(c.speed, c.received, c.total), c.expected);
    }
}

TEST(ProgressText, DownloadTextStaysInItsBuffer) {
    // More received than the total makes the remaining count wrap; a tiny speed makes it enormous.
    EXPECT_EQ(download(1, 2000, 1000).substr(0, 24), "Updated percent200.00% S");
    char small[20];
    memset(small, 'x', sizeof small);
    ProgressText_download(small, sizeof small, kSpeed100KiB, 1, 2);
    EXPECT_EQ(std::string(small), "Updated percent50.0");
}

TEST(ProgressText, DeviceProgress) {
    char text[300];
    EXPECT_STREQ(ProgressText_device(text, sizeof text, "", 4567, 1000, 13999), "Updated 45.67%   Time 12 Second");
    EXPECT_STREQ(ProgressText_device(text, sizeof text, "Load ", 10000, 5, 5), "Load Updated 100.00%   Time 0 Second");
    // The tick count wraps at 2^32: 0x2000 ms have passed.
    EXPECT_STREQ(ProgressText_device(text, sizeof text, nullptr, 0, 0xFFFFF000u, 0x1000u),
                 "Updated 0.00%   Time 8 Second");
}
