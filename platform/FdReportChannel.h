// Report channel over an open file descriptor, as a Linux hidraw node of the unit is one: each report
// is one write of 65 bytes (report id 0 first) or one read of 64 payload bytes, each after a poll
// limited to 1000 ms.
#pragma once

#include "common_k27/ReportChannel.h"

#include <memory>

// Channel over fd, which it owns and closes (non-blocking mode is set here); null when fd < 0.
// A hidraw node and a socket (SOCK_SEQPACKET, used with the simulated unit) both work.
std::unique_ptr<ReportChannel> FdReportChannel_create(int fd);
