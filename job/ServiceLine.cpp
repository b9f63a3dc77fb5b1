/*
 * Reads one newline-ended request from the front of a byte buffer: "ACTIVATE", or "SYSCOMMAND n"
 * or "COMMAND n" with n checked by the caller's accepts function. Each call says whether the line
 * was accepted, refused, or needs more bytes, and fills message only on acceptance.
 */
#include "job/ServiceLine.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kActivate = "ACTIVATE";
constexpr std::string_view kSystemCommand = "SYSCOMMAND ";
constexpr std::string_view kCommand = "COMMAND ";

// Decimal digits only, within 32 bits.
bool parseId(std::string_view text, uint32_t *id) {
    // Ten digits is the most a 32-bit value needs and cannot overflow the 64-bit sum; "4294967296"
    // passes this check but fails the one below. Signs, spaces and an empty id are refused;
    // leading zeros are not.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    *id = uint32_t(value);
    return true;
}

}  // namespace

ServiceLineResult ServiceLine_read(const char *bytes, size_t size,
                                   bool (*accepts)(ServiceCommandKind kind, uint32_t id), ServiceMessage *message) {
    if (message == nullptr) {
        return SERVICE_LINE_REFUSED;
    }
    if (bytes == nullptr || size == 0) {
        return SERVICE_LINE_INCOMPLETE;
    }
    // Looking at SERVICE_LINE_MAX + 1 bytes still finds a newline that follows a line of exactly
    // SERVICE_LINE_MAX characters.
    const size_t looked = size < SERVICE_LINE_MAX + 1 ? size : SERVICE_LINE_MAX + 1;
    const void *end = std::memchr(bytes, '\n', looked);
    if (end == nullptr) {
        // Without a newline, more bytes are awaited unless the buffer already exceeds the limit.
        return size > SERVICE_LINE_MAX ? SERVICE_LINE_REFUSED : SERVICE_LINE_INCOMPLETE;
    }
    const std::string_view line(bytes, size_t(static_cast<const char *>(end) - bytes));
    if (line == kActivate) {
        *message = {SERVICE_REQUEST_ACTIVATE, SERVICE_SYSTEM_COMMAND, 0};
        return SERVICE_LINE_ACCEPTED;
    }
    ServiceCommandKind kind;
    std::string_view idText;
    // substr on a shorter line yields a shorter view, so a line shorter than the prefix just fails
    // to match.
    if (line.substr(0, kSystemCommand.size()) == kSystemCommand) {
        kind = SERVICE_SYSTEM_COMMAND;
        idText = line.substr(kSystemCommand.size());
    } else if (line.substr(0, kCommand.size()) == kCommand) {
        kind = SERVICE_COMMAND;
        idText = line.substr(kCommand.size());
    } else {
        return SERVICE_LINE_REFUSED;
    }
    uint32_t id = 0;
    // Without an accepts function every command is refused, though ACTIVATE is still taken.
    if (!parseId(idText, &id) || accepts == nullptr || !accepts(kind, id)) {
        return SERVICE_LINE_REFUSED;
    }
    *message = {SERVICE_REQUEST_COMMAND, kind, id};
    return SERVICE_LINE_ACCEPTED;
}
