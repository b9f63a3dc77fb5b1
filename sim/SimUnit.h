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
    // Fault switches a test sets (SimUnit_stopAfterReports, SimUnit_corruptByte, SimUnit_vanishAfterWrites, or
    // TORVANE_TEST_UNIT_FAULTS for a unit over an image file); all off unless set.
    int64_t stopAfterReports = -1;   // reports still moved before the unit stops answering; -1 = never
    std::string holdSocket;          // when it stops: wait for the test at this socket, then answer again
    bool silent = false;             // stopped for good: nothing more is answered
    int64_t corruptOffset = -1;      // flash offset whose byte every write stores with its bits inverted
    int64_t vanishAfterWrites = -1;  // writes still stored before the unit vanishes; -1 = never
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

// Creates the image file path as SimUnit_createImage does and returns the unit over it, as
// SimUnit_openImage would, without ever letting the file go: the unit lock is taken on the new file before
// it gets its name, so no other program can take the unit first, and the unit keeps the file open and
// locked for as long as it lives. Null with *failure (may be null) set as SimUnit_createImage sets it.
std::shared_ptr<SimUnit> SimUnit_createUnit(const char *path, uint32_t size,
                                            uint32_t bootVersion = kSimDefaultBootVersion,
                                            std::string *failure = nullptr);

// Removes the name of the unit's image file, for a unit whose making failed: only while that name still
// names the unit's own open file (same device and inode); a name another file was moved to since is left
// alone. Call it while the unit, and so its lock, still lives. True when the name was removed.
bool SimUnit_removeImage(SimUnit *unit);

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
    uint64_t idleOnTime;  // frames begun on time, with no stalled reply held, in which no report moved: the
                          // wire sat idle for want of the host (its share of the wire's idle time)
};

// As SimUnit_serveFd, but paced as the unit's USB full-speed interrupt endpoints are: frames of frameMicros
// on a steady clock; in each frame the unit sends at most one report (one that became ready in an earlier
// frame) and takes at most one report from fd. A stalled reply goes out kSimStallMs later. stats (may be
// null) is written when serving ends. Blocks the calling thread; takes ownership of fd and closes it.
void SimUnit_servePaced(const std::shared_ptr<SimUnit> &unit, int fd, uint32_t frameMicros = kSimFrameMicros,
                        SimWireStats *stats = nullptr);

// Why the unit behind channel lost its image (its imageFault) when channel is a channel of SimUnit_connect;
// "" for any other channel or a unit that still has its image.
std::string SimUnit_imageFaultOf(const ReportChannel *channel);

// Arms fault (replacing one still armed).
void SimUnit_injectFault(SimUnit *unit, const SimFault &fault);

// The unit vanishes once reports more reports have moved (0: at once).
void SimUnit_vanishAfter(SimUnit *unit, uint64_t reports);

// The unit stops answering once reports more reports have moved. Without holdSocket it stays silent for good
// (every later report times out, as a hung unit's would). With it the unit is held: it connects to the Unix
// stream socket holdSocket, sends "held\n" and waits, blocking the thread that moved the report, until the
// test closes that connection; then it answers again. A socket nobody listens at makes the unit vanish,
// with imageFault saying why. For holding a job at a known point in a test.
void SimUnit_stopAfterReports(SimUnit *unit, uint64_t reports, const std::string &holdSocket = "");

// Every write that covers flash offset stores that byte with its bits inverted, though its checksum was right
// and its reply says so: a flash cell that does not take what it is given.
void SimUnit_corruptByte(SimUnit *unit, uint64_t offset);

// The unit vanishes once writes more writes have been stored and the reply of the last one has been read.
void SimUnit_vanishAfterWrites(SimUnit *unit, uint64_t writes);

// Environment variable that sets the fault switches of units over image files, for tests only; nothing reads
// it but SimUnit_openImage, and a unit whose image it does not name behaves as always. Its value is entries
// separated by ':', each "IMAGE?SWITCH,SWITCH...": IMAGE names the image file (matched by device and inode),
// a SWITCH is "stop-after-reports=N", "hold" (with it: a held unit waits at the socket "IMAGE.hold"),
// "corrupt-byte=OFFSET" or "vanish-after-writes=N"; numbers are decimal or 0x hex.
inline constexpr char kSimTestFaultsVariable[] = "TORVANE_TEST_UNIT_FAULTS";

// Sets on unit the switches value (a TORVANE_TEST_UNIT_FAULTS value) gives the image file open as fd. True when
// value names no such file or its switches are set; false with *failure (may be null) set when the entry for
// it cannot be read (an unknown switch, a bad number, a hold socket path too long).
bool SimUnit_applyTestFaults(SimUnit *unit, int fd, const char *value, std::string *failure);

// Connects to the Unix stream socket path, sends "held\n" and blocks until the other end closes (or sends
// anything). False with *failure (may be null) set when nobody listens there.
bool SimUnit_holdAtSocket(const std::string &path, std::string *failure);
