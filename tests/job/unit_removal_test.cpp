// A unit unplugged while a job runs: its channel fails as a vanished unit until the next connection.
#include "job/UnitRemoval.h"

#include "sim/SimUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

class SimOpener final : public HidPortOpener {
public:
    std::unique_ptr<ReportChannel> open(const char *path) override {
        return std::string(path) == "unit" ? SimUnit_connect(unit) : nullptr;
    }
    std::shared_ptr<SimUnit> unit = SimUnit_create();
};

ReportResult writeOne(ReportChannel *channel, size_t *moved) {
    std::array<uint8_t, kHidReportSize> report{};
    return channel->writeReport(report, moved);
}

}  // namespace

TEST(UnitRemoval, GoneChannelFailsUntilTheNextOpen) {
    RemovalGuardOpener opener(std::make_shared<SimOpener>());
    EXPECT_EQ(opener.open("elsewhere"), nullptr);

    std::unique_ptr<ReportChannel> first = opener.open("unit");
    ASSERT_NE(first, nullptr);
    size_t moved = 0;
    EXPECT_EQ(writeOne(first.get(), &moved), REPORT_OK);
    EXPECT_EQ(moved, kHidReportSize);
    EXPECT_FALSE(opener.isGone());

    opener.markGone();
    EXPECT_TRUE(opener.isGone());
    EXPECT_EQ(writeOne(first.get(), &moved), REPORT_GONE);
    EXPECT_EQ(moved, 0u);
    std::array<uint8_t, kHidReportSize> reply{};
    EXPECT_EQ(first->readReport(reply, &moved), REPORT_GONE);

    // A new connection is a unit plugged in again; the old channel stays gone.
    std::unique_ptr<ReportChannel> second = opener.open("unit");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(opener.isGone());
    EXPECT_EQ(writeOne(second.get(), &moved), REPORT_OK);
    EXPECT_EQ(writeOne(first.get(), &moved), REPORT_GONE);
}
