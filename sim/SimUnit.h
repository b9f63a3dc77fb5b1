// Simulated unit: a model of the K27 firmware behind the HID report interface. It holds a flash image,
// answers the whole command language, checks every write against the checksum the tool sends, stores the
// scrambled area of a write (its first param-3 bytes) unscrambled as the real unit does, and can be
// told to misbehave (bad or missing replies, refusals, late replies, vanishing). Its flash is memory of its own,
// written through to an image file with pwrite when it has one, so the file holds every acknowledged erase and write
// before the reply goes out. It serves reports in process through a ReportChannel, or over a file descriptor the way a
// hidraw node carries them, at full speed or paced like the unit's USB endpoints (one report per 1 ms frame each way).
// Not synchronised: while a channel or a serving thread is in use, nothing else may touch the unit.
#pragma once

#include "common_k27/HidTransport.h"
#include "common_k27/ReportChannel.h"
#include "package/Scramble.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kSimDefaultFlashSize = 0x800000;  // 8 MiB
inline constexpr uint32_t kSimDefaultBootVersion = 1046;
// Lengths an image file may have: whole sectors (kFlashSector), from 1 MiB to 64 MiB.
inline constexpr uint32_t kSimImageMinSize = 0x100000;
inline constexpr uint32_t kSimImageMaxSize = 0x4000000;
// One USB full-speed frame: a paced unit moves at most one report per frame in each direction.
inline constexpr uint32_t kSimFrameMicros = 1000;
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
    uint32_t dataOffset;             // data run: flash offset of the next report
    uint32_t dataReports;            // data run: reports still to send
    bool late;                       // reply: the next read of it times out first
    uint8_t report[kHidReportSize];  // reply: report id 0, block, zero filler
};

// Write in progress: the data reports the unit still takes for one CMD_WRITE.
struct SimWritePhase {
    bool active;
    CommandBlock command;
    uint64_t address;
    uint32_t length;
    uint32_t received;
    uint32_t scrambledLength;  // param 3, at most length: bytes decoded and checked
    bool keepAsSent;           // the radar-mute area: stored as sent, not decoded
    bool store;                // in range and not locked out: data is staged and may be stored
    ScrambleState scramble;
    uint32_t sum;
};

struct SimUnit {
    std::span<uint8_t> flash;     // the whole flash (its length is the flash size), in memory below
    std::vector<uint8_t> memory;  // the flash's bytes
    int imageFd = -1;             // the image file the flash is written through to, or -1; holds the
                                  // unit lock and is closed when the unit goes
    std::string imagePath;        // its name, for messages
    std::string imageFault;       // why the unit lost its image (cut or grown under it, a write the
                                  // file refused); empty while it has it
    uint32_t bootVersion;
    bool rejected;                       // CMD_REJECT seen on the current connection
    bool present;                        // false once the unit vanished
    uint64_t connection;                 // current connection; channels of older ones find the unit gone
    uint64_t reportsMoved;               // reports moved in either direction since creation
    int64_t vanishAfter;                 // reports still moved before the unit vanishes; -1 = never
    SimFault fault;                      // armed fault, kind SIM_FAULT_NONE when none
    std::vector<CommandBlock> commands;  // every command the unit acted on (well formed, known, guard words right)
    std::deque<SimOutput> outbox;        // what the host has not read yet
    SimWritePhase write;
    std::vector<uint8_t> staging;  // data of the write in progress, its scrambled area decoded
};

// New unit with flashSize bytes of erased flash (0xFF) and the boot version; null when memory runs out.
std::shared_ptr<SimUnit> SimUnit_create(uint32_t flashSize = kSimDefaultFlashSize,
                                        uint32_t bootVersion = kSimDefaultBootVersion);

// What SimUnit_openImage does when the image file does not exist.
enum SimImageMissing : int32_t {
    SIM_IMAGE_CREATE = 0,  // create it blank, 8 MiB of 0xFF
    SIM_IMAGE_REFUSE = 1,  // fail
};

// Unit whose flash is the raw file at path, read whole when opened: every erase and write the unit carries
// out is written to the file (pwrite) before its reply goes out, so it stays there however the process ends.
// The file's length is the flash size and is never changed: a file cut, grown or replaced under the unit, or
// one that refuses a write (no space, the file-size limit), makes the unit vanish before its next reply,
// with imageFault saying why; a file that is not regular, or whose length is not whole 4 KiB sectors
// from 1 MiB to 64 MiB, is refused untouched. A missing file is created (SIM_IMAGE_CREATE, as by
// SimUnit_createImage with 8 MiB) or refused. The unit holds the unit lock on the file (UnitLock_take) for
// as long as it lives; a file another program (or another open) holds is refused at once, untouched, with
// *inUse (may be null) set and a message naming the holder's PID where it can be had. Null with *failure
// (may be null) set to a message naming the file and the reason.
std::shared_ptr<SimUnit> SimUnit_openImage(const char *path, uint32_t bootVersion = kSimDefaultBootVersion,
                                           SimImageMissing missing = SIM_IMAGE_CREATE, std::string *failure = nullptr,
                                           bool *inUse = nullptr);

// Creates the image file path (which must not exist, not even as a dangling link) holding size bytes of
// 0xFF: it is written whole as a file without a name in the same folder and then linked into place, so no
// shorter image ever shows at path and a process killed on the way leaves nothing behind. size must be a valid image
// length. False with *failure (may be null) set when the file exists, size is not valid, or the folder cannot take it.
bool SimUnit_createImage(const char *path, uint32_t size, std::string *failure = nullptr);

// Plugs the unit in: ends any older connection (its channels report REPORT_GONE), clears the reject
// lockout, a vanished state and unread output, and returns the channel of the new connection. The
// channel shares ownership of the unit.
std::unique_ptr<ReportChannel> SimUnit_connect(const std::shared_ptr<SimUnit> &unit);

// Plugs the unit in (as SimUnit_connect) and serves the host end of fd until the host closes it or the
// unit vanishes: reads 65-byte reports, sends 64-byte ones, stalled replies after kSimStallMs. Blocks the
// calling thread; takes ownership of fd and closes it on return.
void SimUnit_serveFd(const std::shared_ptr<SimUnit> &unit, int fd);

// Frames of a paced connection (SimUnit_servePaced).
struct SimWireStats {
    uint64_t frames;      // frames that passed while serving
    uint64_t hostToUnit;  // reports the unit took, at most one per frame
    uint64_t unitToHost;  // reports the unit sent, at most one per frame
    uint64_t late;        // frames the serving thread began half a frame or more after their time
};

// As SimUnit_serveFd, but paced as the unit's USB full-speed interrupt endpoints are: frames of frameMicros
// on a steady clock; in each frame the unit sends at most one report (one that became ready in an earlier
// frame) and takes at most one report from fd. A stalled reply goes out kSimStallMs later. stats (may be
// null) is written when serving ends. Blocks the calling thread; takes ownership of fd and closes it.
void SimUnit_servePaced(const std::shared_ptr<SimUnit> &unit, int fd, uint32_t frameMicros = kSimFrameMicros,
                        SimWireStats *stats = nullptr);

// Arms fault (replacing one still armed).
void SimUnit_injectFault(SimUnit *unit, const SimFault &fault);

// The unit vanishes once reports more reports have moved (0: at once).
void SimUnit_vanishAfter(SimUnit *unit, uint64_t reports);
