// Report channel over a file descriptor, against the simulated unit serving the other end of a
// SOCK_SEQPACKET pair (one packet per report, as a hidraw node moves them). Waits here are real time.
#include "platform/FdReportChannel.h"

#include "base/Bytes.h"
#include "common_k27/HidTransport.h"
#include "sim/SimUnit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Longest a call may take before the test calls it blocked.
constexpr auto kBlockedAfter = std::chrono::seconds(10);

// fds[0] for the host, fds[1] for the unit.
void makePair(int fds[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
}

// A transport whose channel is one end of a pair; the simulated unit serves the other on a thread.
// The unit is set up before start() and looked at after stop() only: the server thread owns it between.
struct ServedUnit {
    std::shared_ptr<SimUnit> unit = SimUnit_create(0x100000, 1046);
    HidTransport *transport = HidTransport_create();
    std::thread server;

    SimWireStats wire{};

    // frameMicros 0: the unit answers at once; otherwise it is paced at one report per frame each way.
    void start(uint32_t frameMicros = 0) {
        int fds[2];
        makePair(fds);
        KV_Hid_attach(transport, KV_Hid_open(FdReportChannel_create(fds[0])));
        transport->bootVersion = 1046;
        if (frameMicros == 0) {
            server = std::thread(SimUnit_serveFd, unit, fds[1]);
        } else {
            server = std::thread(SimUnit_servePaced, unit, fds[1], frameMicros, &wire);
        }
    }

    // Closing the host end ends the server.
    void stop() {
        KV_Hid_detach(transport);
        if (server.joinable()) {
            server.join();
        }
    }

    ~ServedUnit() {
        stop();
        HidTransport_free(transport);
    }
};

// Runs call on another thread; fails the test instead of hanging when it does not return, and then runs
// unblock (which must make the call return) before it collects the result.
template <typename Call>
auto withinLimit(
    Call call, const std::function<void()> &unblock = [] {}) {
    std::future<decltype(call())> result = std::async(std::launch::async, call);
    if (result.wait_for(kBlockedAfter) != std::future_status::ready) {
        ADD_FAILURE() << "the call blocked";
        unblock();
    }
    return result.get();
}

// The unit's language through the channel, with the unit at full speed (frameMicros 0) or paced.
void carriesTheCommandLanguage(uint32_t frameMicros) {
    SCOPED_TRACE("frame of " + std::to_string(frameMicros) + " us");
    ServedUnit served;
    served.start(frameMicros);
    EXPECT_EQ(KV_Hid_getBootVersion(served.transport), 1046u);
    EXPECT_EQ(KV_Hid_getFlashSize(served.transport), 0x100000u);

    std::vector<uint8_t> data(8192);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 13 + 1);
    }
    ASSERT_EQ(KV_Hid_write(served.transport, 0x40000, data.data(), 8192, 0, 0, Bytes_sum(data.data(), 8192)), HID_OK);
    std::vector<uint8_t> back(8192);
    ASSERT_EQ(KV_Hid_read(served.transport, 0x40000, back.data(), 8192, 0), HID_OK);
    EXPECT_EQ(back, data);
    ASSERT_EQ(KV_Hid_erase(served.transport, 0x40000, 8192), HID_OK);
    ASSERT_EQ(KV_Hid_read(served.transport, 0x40000, back.data(), 8192, 0), HID_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(8192, 0xFF));
    // 2 x 2 identity reports, 1 + 128 + 1 per bulk transfer, 2 for the erase.
    served.stop();
    EXPECT_EQ(served.unit->reportsMoved, 4u + 3 * 130 + 2);
    if (frameMicros != 0) {
        // Every report crossed the paced wire, at most one each way per frame. A host that answers a reply
        // at once may have its next command taken in the frame that carried the reply, so the frames need
        // not outnumber the reports of both directions together.
        EXPECT_EQ(served.wire.hostToUnit + served.wire.unitToHost, served.unit->reportsMoved);
        EXPECT_GE(served.wire.frames, served.wire.hostToUnit);
        EXPECT_GE(served.wire.frames, served.wire.unitToHost);
        // Frames counted idle for want of the host moved nothing: they are not among the frames that moved.
        EXPECT_LE(served.wire.idleOnTime + std::max(served.wire.hostToUnit, served.wire.unitToHost),
                  served.wire.frames);
    }
}

}  // namespace

TEST(FdReportChannel, CarriesTheCommandLanguageAtFullSpeedAndPaced) {
    carriesTheCommandLanguage(0);
    carriesTheCommandLanguage(100);
}

TEST(FdReportChannel, SilentOrFullPeerTimesOutAndClosedPeerIsGone) {
    int fds[2];
    makePair(fds);
    std::unique_ptr<ReportChannel> channel = FdReportChannel_create(fds[0]);
    ASSERT_NE(channel, nullptr);
    uint8_t report[kHidReportSize] = {};
    size_t moved = 7;

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(withinLimit([&] { return channel->readReport(report, &moved); }), REPORT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kHidReportTimeoutMs - 50));
    EXPECT_EQ(moved, 0u);

    // A 64-byte input report arrives as 65 bytes behind report id 0.
    uint8_t payload[kHidPayloadSize];
    for (size_t i = 0; i < sizeof payload; ++i) {
        payload[i] = uint8_t(0xA0 + i);
    }
    ASSERT_EQ(send(fds[1], payload, sizeof payload, 0), ssize_t(sizeof payload));
    report[0] = 0x55;
    ASSERT_EQ(channel->readReport(report, &moved), REPORT_OK);
    EXPECT_EQ(moved, kHidReportSize);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(report + 1, report + kHidReportSize), std::vector<uint8_t>(payload, payload + 64));

    // A peer that takes no more reports: once the socket's buffer is full, a write gives up after the
    // same limit as a read.
    int small = 4096;
    ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    while (send(fds[0], report, sizeof report, MSG_DONTWAIT) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    const Clock::time_point writeStart = Clock::now();
    EXPECT_EQ(withinLimit([&] { return channel->writeReport(report, &moved); }, [&] { shutdown(fds[1], SHUT_RDWR); }),
              REPORT_TIMEOUT);
    EXPECT_GE(Clock::now() - writeStart, std::chrono::milliseconds(kHidReportTimeoutMs - 50));
    EXPECT_EQ(moved, 0u);

    close(fds[1]);
    EXPECT_EQ(channel->readReport(report, &moved), REPORT_GONE);
    EXPECT_EQ(channel->writeReport(report, &moved), REPORT_GONE) << "no SIGPIPE, just gone";
    EXPECT_EQ(FdReportChannel_create(-1), nullptr);
}

TEST(FdReportChannel, StallingUnitFailsTheCommandWithoutBlocking) {
    ServedUnit served;
    SimUnit_injectFault(served.unit.get(), SimFault{SIM_FAULT_STALL, CMD_BOOT_VERSION, 0, 0});
    served.start();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(withinLimit([&] { return KV_Hid_getBootVersion(served.transport); }), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kHidReportTimeoutMs - 50));

    // The reply comes after all and is the next report the host reads.
    CommandBlock reply{};
    EXPECT_TRUE(withinLimit([&] { return KV_Hid_readReply(served.transport, &reply); }));
    EXPECT_EQ(reply.param2, 1046u);
}

TEST(FdReportChannel, VanishedUnitIsGone) {
    ServedUnit served;
    SimUnit_vanishAfter(served.unit.get(), 2);
    served.start();
    EXPECT_EQ(KV_Hid_getFlashSize(served.transport), 0x100000u);
    EXPECT_EQ(withinLimit([&] { return KV_Hid_getFlashSize(served.transport); }), 0u);
}
