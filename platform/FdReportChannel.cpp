#include "platform/FdReportChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

class FdReportChannel final : public ReportChannel {
public:
    explicit FdReportChannel(int fd) : fd_(fd) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) {
            fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        }
        struct stat info {};
        isSocket_ = fstat(fd_, &info) == 0 && S_ISSOCK(info.st_mode);
    }

    ~FdReportChannel() override { ::close(fd_); }

    FdReportChannel(const FdReportChannel &) = delete;
    FdReportChannel &operator=(const FdReportChannel &) = delete;

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        *moved = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHidReportTimeoutMs);
        // The write is tried first and the node polled only when it cannot take the report now: one
        // system call per report while the unit keeps up, and no wait for a readiness signal that a
        // node may give later than it could take the report.
        for (;;) {
            // A socket peer that went away must show as a failed write, not as SIGPIPE.
            const ssize_t n = isSocket_ ? ::send(fd_, report.data(), report.size(), MSG_NOSIGNAL)
                                        : ::write(fd_, report.data(), report.size());
            if (n >= 0) {
                *moved = size_t(n);
                return REPORT_OK;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return REPORT_GONE;
            }
            const ReportResult ready = waitFor(POLLOUT, deadline);
            if (ready != REPORT_OK) {
                return ready;
            }
        }
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        *moved = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHidReportTimeoutMs);
        // As for writes: a report the node already holds is taken at once, without a poll before it.
        for (;;) {
            // The node delivers the payload alone (the unit numbers no reports); the report id 0 is put back.
            const ssize_t n = ::read(fd_, report.data() + 1, kHidPayloadSize);
            if (n > 0) {
                report[0] = 0;
                *moved = size_t(n) + 1;
                return REPORT_OK;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return REPORT_GONE;
            }
            const ReportResult ready = waitFor(POLLIN, deadline);
            if (ready != REPORT_OK) {
                return ready;
            }
        }
    }

private:
    // Waits until the node is ready for events or the deadline passes.
    ReportResult waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return REPORT_TIMEOUT;
            }
            pollfd entry{fd_, events, 0};
            const int count = ::poll(&entry, 1, int(left));
            if (count > 0) {
                // Readable data is still taken after a hang-up; only a node with nothing to give is gone.
                if ((entry.revents & events) != 0) {
                    return REPORT_OK;
                }
                return REPORT_GONE;
            }
            if (count < 0 && errno != EINTR) {
                return REPORT_GONE;
            }
        }
    }

    int fd_;
    bool isSocket_ = false;
};

}  // namespace

std::unique_ptr<ReportChannel> FdReportChannel_create(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<FdReportChannel>(fd);
}
