#include "platform/PacedUnit.h"

#include "platform/FdReportChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// The tool's end of the paced wire, with the unit's serving thread behind it.
class PacedChannel final : public ReportChannel {
public:
    PacedChannel(std::unique_ptr<ReportChannel> host, std::thread server)
        : host_(std::move(host)), server_(std::move(server)) {}
    ~PacedChannel() override {
        host_.reset();  // closes the tool's end: the unit stops serving
        server_.join();
    }
    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        return host_->writeReport(report, moved);
    }
    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        return host_->readReport(report, moved);
    }

private:
    std::unique_ptr<ReportChannel> host_;
    std::thread server_;
};

}  // namespace

bool PacedUnit_wanted() {
    const char *value = std::getenv(kSimPaceVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::unique_ptr<ReportChannel> PacedUnit_connect(const std::shared_ptr<SimUnit> &unit, uint32_t frameMicros) {
    int fds[2];
    if (unit == nullptr || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
    }
    // A hidraw write returns once its report went out in a frame; a socket takes reports ahead of the unit. Its
    // smallest send buffer keeps that lead to a few reports.
    const int smallest = 1;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    std::unique_ptr<ReportChannel> host = FdReportChannel_create(fds[0]);
    if (host == nullptr) {
        ::close(fds[1]);
        return nullptr;
    }
    std::thread server;
    try {
        server = std::thread([unit, frameMicros, fd = fds[1]] { SimUnit_servePaced(unit, fd, frameMicros); });
    } catch (const std::system_error &) {
        ::close(fds[1]);
        return nullptr;
    }
    return std::make_unique<PacedChannel>(std::move(host), std::move(server));
}

std::unique_ptr<ReportChannel> PacedUnit_connectAsWanted(const std::shared_ptr<SimUnit> &unit) {
    return PacedUnit_wanted() ? PacedUnit_connect(unit) : SimUnit_connect(unit);
}
