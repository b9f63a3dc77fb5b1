// Fuzz target: what a connection to the window's socket brings, read as the window reads it (ServiceLine_read
// with the window's own choice of the service commands it takes).
// The oracle: a message is taken only from a whole line of at most SERVICE_LINE_MAX bytes; "ACTIVATE" exactly
// activates; a command is one the window takes, and its line is the prefix and the id's digits (leading
// zeros allowed); without a line end, more is waited for only while the line can still fit.
//
//     service_line_fuzz --make-seeds DIR   writes the window's messages into DIR
//     service_line_fuzz DIR [libFuzzer options]
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "job/ServiceCommands.h"
#include "job/ServiceLine.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

int makeSeeds(const char *folder) {
    const char *const lines[] = {"ACTIVATE\n",      "SYSCOMMAND 16\n",         "SYSCOMMAND 10001\n", "COMMAND 10000\n",
                                 "COMMAND 10001\n", "SYSCOMMAND 4294967295\n", "SYSCOMMAND 0031\nx", "ACTIVATE"};
    int count = 0;
    for (const char *line : lines) {
        std::ofstream out(std::string(folder) + "/seed" + std::to_string(count++), std::ios::binary);
        out << line;
        if (!out.flush()) {
            return 1;
        }
    }
    return 0;
}

// The id of an accepted command, read again from the line's digits.
uint32_t digitsValue(const std::string &digits) {
    uint64_t value = 0;
    for (char c : digits) {
        FuzzCheck(c >= '0' && c <= '9', "a command's id is digits only");
        value = value * 10 + uint64_t(c - '0');
    }
    return uint32_t(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    ServiceMessage message{};
    const ServiceLineResult result = ServiceLine_read(bytes, size, &ServiceCommand_isAccepted, &message);
    const void *end = size == 0 ? nullptr : std::memchr(bytes, '\n', size);
    const size_t lineLength = end == nullptr ? size : size_t(static_cast<const char *>(end) - bytes);
    if (result == SERVICE_LINE_INCOMPLETE) {
        FuzzCheck(end == nullptr && size <= SERVICE_LINE_MAX, "waits for more only while a line can still fit");
        return 0;
    }
    if (result == SERVICE_LINE_REFUSED) {
        return 0;
    }
    FuzzCheck(result == SERVICE_LINE_ACCEPTED, "a known result");
    FuzzCheck(end != nullptr && lineLength <= SERVICE_LINE_MAX, "a message is a whole line that fits");
    const std::string line(bytes, lineLength);
    if (message.request == SERVICE_REQUEST_ACTIVATE) {
        FuzzCheck(line == "ACTIVATE", "only ACTIVATE activates");
        return 0;
    }
    FuzzCheck(message.request == SERVICE_REQUEST_COMMAND, "a known request");
    FuzzCheck(ServiceCommand_isAccepted(message.kind, message.id), "a command the window takes");
    const std::string prefix = message.kind == SERVICE_SYSTEM_COMMAND ? "SYSCOMMAND " : "COMMAND ";
    FuzzCheck(line.rfind(prefix, 0) == 0, "the line starts with its command's word");
    const std::string digits = line.substr(prefix.size());
    FuzzCheck(!digits.empty() && digits.size() <= 10, "one to ten digits");
    FuzzCheck(digitsValue(digits) == message.id, "the id is the line's number");
    return 0;
}
