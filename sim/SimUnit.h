// Simulated unit: a model of the K27 firmware behind the HID report interface. It holds a flash image,
// answers the whole command language, checks every write against the checksum the tool sends, stores the
// scrambled area of a write (its first param-3 bytes) unscrambled as the real unit does, and can be
// told to misbehave (bad or missing replies, refusals, late replies, vanishing). It serves reports in
// process through a ReportChannel, or over a file descriptor the way a hidraw node carries them.
// Not synchronised: while a channel or a serving thread is in use, nothing else may touch the unit.
#pragma once

#include "common_k27/HidTransport.h"
#include "common_k27/ReportChannel.h"
#include "package/Scramble.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

inline constexpr uint32_t kSimDefaultFlashSize = 0x800000;  // 8 MiB
inline constexpr uint32_t kSimDefaultBootVersion = 1046;
// How late a stalled reply comes when the unit serves a file descriptor (in process it is simply late).
inline constexpr int kSimStallMs = 1500;

// Status the unit puts in a reply's param 1.
enum SimStatus : uint32_t {
    SIM_STATUS_OK = 0,
    SIM_STATUS_OUT_OF_RANGE = 1,  // erase, read or write reaches past the flash
    SIM_STATUS_BAD_CHECKSUM = 2,  // written data does not match param 4; nothing stored
    SIM_STATUS_REJECTED = 3,      // erase or write after CMD_REJECT on this connection; nothing changed
};

// Misbehaviour of one reply.
enum SimFaultKind : int32_t {
    SIM_FAULT_NONE = 0,
    SIM_FAULT_DROP_REPLY,     // no reply at all: the host's read times out
    SIM_FAULT_BAD_CHECKSUM,   // checksum field off by one
    SIM_FAULT_BAD_SIGNATURE,  // signature "HIDX" (checksum still right)
    SIM_FAULT_BAD_LENGTH,     // length byte 22 (checksum still right)
    SIM_FAULT_STATUS,         // param 1 = the fault's status; the command itself is carried out as usual
    SIM_FAULT_STALL,          // reply later than 1000 ms: the first read of it times out, the next one gets it
};

// One-shot fault: hits the reply to the (skip + 1)-th command with the given code (0 = any code) from now on.
struct SimFault {
    SimFaultKind kind;
    uint8_t code;
    uint32_t skip;
    uint32_t status;  // for SIM_FAULT_STATUS
};

// Something the unit has to send: a run of flash data reports or one reply report.
struct SimOutput {
    bool isData;
    uint32_t dataOffset;                // data run: flash offset of the next report
    uint32_t dataReports;               // data run: reports still to send
    bool late;                          // reply: the next read of it times out first
    uint8_t report[kHidReportSize];     // reply: report id 0, block, zero filler
};

// Write in progress: the data reports the unit still takes for one CMD_WRITE.
struct SimWritePhase {
    bool active;
    CommandBlock command;
    uint64_t address;
    uint32_t length;
    uint32_t received;
    uint32_t scrambledLength;  // param 3, at most length: bytes decoded, checked and stored decoded
    bool store;                // in range and not locked out: data is staged and may be stored
    ScrambleState scramble;
    uint32_t sum;
};

struct SimUnit {
    std::vector<uint8_t> flash;            // the whole flash; its length is the flash size
    uint32_t bootVersion;
    bool rejected;                         // CMD_REJECT seen on the current connection
    bool present;                          // false once the unit vanished
    uint64_t connection;                   // current connection; channels of older ones find the unit gone
    uint64_t reportsMoved;                 // reports moved in either direction since creation
    int64_t vanishAfter;                   // reports still moved before the unit vanishes; -1 = never
    SimFault fault;                        // armed fault, kind SIM_FAULT_NONE when none
    std::vector<CommandBlock> commands;    // every command the unit acted on (well formed, known, guard words right)
    std::deque<SimOutput> outbox;          // what the host has not read yet
    SimWritePhase write;
    std::vector<uint8_t> staging;          // data of the write in progress, its scrambled area decoded
};

// New unit with flashSize bytes of erased flash (0xFF) and the boot version; null when memory runs out.
std::shared_ptr<SimUnit> SimUnit_create(uint32_t flashSize = kSimDefaultFlashSize,
                                        uint32_t bootVersion = kSimDefaultBootVersion);

// Unit whose flash is the raw file at path (its length, 1..4 GiB-1, is the flash size); a missing file is
// first created as 8 MiB of 0xFF. Null when the file cannot be read or created or has no usable length.
std::shared_ptr<SimUnit> SimUnit_openImage(const char *path, uint32_t bootVersion = kSimDefaultBootVersion);

// Writes the whole flash to path (created or emptied). True when every byte was written.
bool SimUnit_saveImage(const SimUnit *unit, const char *path);

// Plugs the unit in: ends any older connection (its channels report REPORT_GONE), clears the reject
// lockout, a vanished state and unread output, and returns the channel of the new connection. The
// channel shares ownership of the unit.
std::unique_ptr<ReportChannel> SimUnit_connect(const std::shared_ptr<SimUnit> &unit);

// Plugs the unit in (as SimUnit_connect) and serves the host end of fd until the host closes it or the
// unit vanishes: reads 65-byte reports, sends 64-byte ones, stalled replies after kSimStallMs. Blocks the
// calling thread; takes ownership of fd and closes it on return.
void SimUnit_serveFd(const std::shared_ptr<SimUnit> &unit, int fd);

// Arms fault (replacing one still armed).
void SimUnit_injectFault(SimUnit *unit, const SimFault &fault);

// The unit vanishes once reports more reports have moved (0: at once).
void SimUnit_vanishAfter(SimUnit *unit, uint64_t reports);
