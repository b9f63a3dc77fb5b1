#include "sim/SimUnit.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "base/UnitLock.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/UnitRecords.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

namespace {

constexpr size_t kFileChunk = 1 << 20;
// Longest write a command can announce that still counts in whole reports; longer ones are out of range anyway.
constexpr uint32_t kLongestWrite = 0xFFFFFF00u;

bool inFlash(const SimUnit *unit, uint64_t address, uint64_t length) {
    return address <= unit->flash.size() && length <= unit->flash.size() - address;
}

bool usable(const SimUnit *unit, uint64_t connection) {
    return unit->present && connection == unit->connection;
}

// Counts one moved report and lets an armed vanish take effect.
void countReport(SimUnit *unit) {
    ++unit->reportsMoved;
    if (unit->stopAfterReports > 0) {
        --unit->stopAfterReports;
    }
    if (unit->vanishAfter > 0 && --unit->vanishAfter == 0) {
        unit->present = false;
        unit->vanishAfter = -1;
    }
}

// The armed fault when it hits the reply to a command with this code, consuming it; else SIM_FAULT_NONE.
SimFault takeFault(SimUnit *unit, uint8_t code) {
    SimFault fault = unit->fault;
    if (fault.kind == SIM_FAULT_NONE || (fault.code != 0 && fault.code != code)) {
        return SimFault{};
    }
    if (unit->fault.skip > 0) {
        --unit->fault.skip;
        return SimFault{};
    }
    unit->fault = SimFault{};
    return fault;
}

void resealChecksum(uint8_t *block) {
    Bytes_writeU32(block, kCommandBlockSize, 23, Bytes_sum(block, 23));
}

void queueReply(SimUnit *unit, uint8_t code, uint32_t status, uint32_t value) {
    const SimFault fault = takeFault(unit, code);
    if (fault.kind == SIM_FAULT_DROP_REPLY) {
        return;
    }
    CommandBlock block;
    CommandBlock_fill(&block, code, fault.kind == SIM_FAULT_STATUS ? fault.status : status, value, 0, 0, 0);
    SimOutput output{};
    uint8_t *bytes = output.report + 1;
    CommandBlock_encode(&block, bytes);
    switch (fault.kind) {
    case SIM_FAULT_BAD_CHECKSUM:
        Bytes_writeU32(bytes, kCommandBlockSize, 23, block.checksum + 1);
        break;
    case SIM_FAULT_BAD_SIGNATURE:
        bytes[22] = 'X';
        resealChecksum(bytes);
        break;
    case SIM_FAULT_BAD_LENGTH:
        bytes[1] = kCommandBlockLength - 1;
        resealChecksum(bytes);
        break;
    case SIM_FAULT_STALL:
        output.late = true;
        break;
    default:
        break;
    }
    unit->outbox.push_back(output);
}

// The unit loses its image: it vanishes, as a unit whose flash went away would, and says why.
void loseImage(SimUnit *unit, const std::string &why) {
    unit->imageFault = why;
    unit->present = false;
    unit->vanishAfter = -1;
}

// False while the unit does not answer: it stopped for good, or its stop is due now and it stays silent or,
// held by a test, answers again only once the test lets it go (true then, unless nobody held it).
bool answering(SimUnit *unit) {
    if (unit->stopAfterReports == 0) {
        unit->stopAfterReports = -1;
        std::string failure;
        if (unit->holdSocket.empty()) {
            unit->silent = true;
        } else if (!SimUnit_holdAtSocket(unit->holdSocket, &failure)) {
            loseImage(unit, failure);
            return false;
        }
    }
    return !unit->silent;
}

// True while the image file is still the file at its path (the same device and inode, with a link left) and
// still has the flash's length. An image removed, replaced or cut under the unit ends it before it acts on
// another command, as an unplugged unit: nothing more is read from it or written to it.
bool imageIntact(SimUnit *unit) {
    if (unit->imageFd < 0) {
        return true;
    }
    struct stat info {};
    if (::fstat(unit->imageFd, &info) != 0) {
        loseImage(unit, "cannot examine the unit image " + unit->imagePath + ": " + std::strerror(errno));
        return false;
    }
    struct stat named {};
    const bool found = ::stat(unit->imagePath.c_str(), &named) == 0;
    const bool elsewhere = found && (named.st_dev != info.st_dev || named.st_ino != info.st_ino);
    if (!elsewhere && (info.st_nlink < 1 || (!found && errno == ENOENT))) {
        loseImage(unit, "the unit image " + unit->imagePath + " was removed under the command (unplugged)");
        return false;
    }
    if (!found || elsewhere) {
        loseImage(unit, "the unit image " + unit->imagePath + " was replaced by another file under the command " +
                            "(unplugged)");
        return false;
    }
    if (uint64_t(info.st_size) != unit->flash.size()) {
        loseImage(unit, "the unit image " + unit->imagePath + " changed size under the command (" +
                            std::to_string(unit->flash.size()) + " bytes when opened, now " +
                            std::to_string(info.st_size) + ")");
        return false;
    }
    return true;
}

// Writes the flash bytes [address, address + length) through to the image file before the unit answers,
// so an acknowledged erase or write is in the page cache, and stays, however the process ends. A write the
// file refuses (no space, the file-size limit, an image cut short) ends the unit: no reply goes out.
bool persist(SimUnit *unit, uint64_t address, uint64_t length) {
    if (unit->imageFd < 0) {
        return true;
    }
    if (!imageIntact(unit)) {
        return false;
    }
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(unit->imageFd, unit->flash.data() + address + done, size_t(length - done),
                                   off_t(address + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            loseImage(unit, "cannot write the unit image " + unit->imagePath + ": " +
                                (n < 0 ? std::strerror(errno) : "nothing written"));
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

bool guardWordsMatch(const CommandBlock &block) {
    return block.param1 == TorvaneConfig::kGuardWord1 && block.param2 == TorvaneConfig::kGuardWord2;
}

void erase(SimUnit *unit, const CommandBlock &block) {
    const uint64_t address = uint64_t(block.param1) * kFlashSector;
    const uint64_t length = uint64_t(block.param2) * kFlashSector;
    uint32_t status = SIM_STATUS_OK;
    if (unit->rejected) {
        status = SIM_STATUS_REJECTED;
    } else if (!inFlash(unit, address, length)) {
        status = SIM_STATUS_OUT_OF_RANGE;
    } else {
        std::fill_n(unit->flash.begin() + ptrdiff_t(address), size_t(length), kFlashFiller);
        if (!persist(unit, address, length)) {
            return;
        }
    }
    queueReply(unit, block.code, status, 0);
}

void read(SimUnit *unit, const CommandBlock &block) {
    const uint64_t address = uint64_t(block.param1) * kFlashUnit;
    const uint64_t length = uint64_t(block.param2) * kFlashUnit;
    if (!inFlash(unit, address, length)) {
        queueReply(unit, block.code, SIM_STATUS_OUT_OF_RANGE, 0);
        return;
    }
    if (length > 0) {
        SimOutput run{};
        run.isData = true;
        run.dataOffset = uint32_t(address);
        run.dataReports = uint32_t(length / kHidPayloadSize);
        unit->outbox.push_back(run);
    }
    queueReply(unit, block.code, SIM_STATUS_OK, uint32_t(length));
}

// Judges and stores a completed write. The checksum rule is the tool's own: with param 3 set, the first
// param-3 bytes count decoded and every byte after them as the 0xFF filler; otherwise every byte as sent.
// With param 3 set the unit stores the first param-3 bytes decoded and the rest as sent, except in its
// radar-mute area, which it keeps as sent (it undoes that data as it plays it), so the date in its first
// word stays the package's.
void finishWrite(SimUnit *unit) {
    SimWritePhase &write = unit->write;
    write.active = false;
    uint32_t status = SIM_STATUS_OK;
    if (unit->rejected) {
        status = SIM_STATUS_REJECTED;
    } else if (!inFlash(unit, write.address, write.length)) {
        status = SIM_STATUS_OUT_OF_RANGE;
    } else if (write.sum != write.command.param4) {
        status = SIM_STATUS_BAD_CHECKSUM;
    } else {
        std::copy_n(unit->staging.begin(), write.length, unit->flash.begin() + ptrdiff_t(write.address));
        if (unit->corruptOffset >= 0 && uint64_t(unit->corruptOffset) - write.address < write.length) {
            unit->flash[size_t(unit->corruptOffset)] ^= 0xFF;
        }
        if (!persist(unit, write.address, write.length)) {
            return;
        }
        // Vanishes once this write's reply is read: the report that ended the write, then the reply.
        if (unit->vanishAfterWrites > 0 && --unit->vanishAfterWrites == 0) {
            unit->vanishAfter = 2;
        }
    }
    queueReply(unit, write.command.code, status, 0);
}

// Where this unit keeps its radar-mute data: as its main-setting block says (the 502 place first, then the
// classic one), or the fixed place of a unit without a block.
uint64_t radarMuteAddress(const SimUnit *unit) {
    for (const uint32_t at : {kMainSettingAddress502, kMainSettingAddressClassic}) {
        MainSettingBlock block{};
        if (inFlash(unit, at, kFlashUnit) && MainSettingBlock_load(&block, unit->flash.data() + at, kFlashUnit) &&
            MainSettingBlock_word(&block, MAIN_SETTING_BOARD_NAME) != 0) {
            return MainSettingBlock_word(&block, MAIN_SETTING_RADAR_MUTE_ADDRESS);
        }
    }
    return kFixedRadarMuteAddress;
}

void startWrite(SimUnit *unit, const CommandBlock &block) {
    SimWritePhase &write = unit->write;
    write = SimWritePhase{};
    write.command = block;
    write.address = uint64_t(block.param1) * kFlashUnit;
    const uint64_t length = uint64_t(block.param2) * kFlashUnit;
    write.length = uint32_t(std::min<uint64_t>(length, kLongestWrite));
    write.scrambledLength = std::min(block.param3, write.length);
    write.keepAsSent = write.scrambledLength > 0 && write.address == radarMuteAddress(unit);
    write.store = !unit->rejected && inFlash(unit, write.address, length);
    Scramble_reset(&write.scramble);
    if (write.store && unit->staging.size() < write.length) {
        unit->staging.resize(write.length);
    }
    write.active = write.length > 0;
    if (!write.active) {
        finishWrite(unit);
    }
}

void takeData(SimUnit *unit, const uint8_t *payload) {
    SimWritePhase &write = unit->write;
    const uint32_t n = std::min<uint32_t>(kHidPayloadSize, write.length - write.received);
    if (write.store) {
        const uint32_t at = write.received;
        uint8_t *staged = unit->staging.data() + at;
        std::memcpy(staged, payload, n);
        // The scrambled part is undone as it arrives, to check it and, outside the radar-mute area, to store
        // it plain; the reports come in order and each covers 64 bytes, so the rolling state runs on as over
        // one piece.
        const uint32_t decoded = at < write.scrambledLength ? std::min(n, write.scrambledLength - at) : 0;
        if (decoded > 0) {
            uint8_t plain[kHidPayloadSize];
            uint8_t *into = write.keepAsSent ? plain : staged;
            std::memcpy(into, payload, decoded);
            Scramble_decode(&write.scramble, decoded, into);
            write.sum += Bytes_sum(into, decoded);
        }
        if (write.command.param3 != 0) {
            write.sum += (n - decoded) * uint32_t(kFlashFiller);
        } else {
            write.sum += Bytes_sum(payload, n);
        }
    }
    write.received += n;
    if (write.received >= write.length) {
        finishWrite(unit);
    }
}

void takeCommand(SimUnit *unit, const uint8_t *payload) {
    // Anything that is not a well-made block of a known command is not answered at all.
    if (!CommandBlock_isWellFormed(payload)) {
        return;
    }
    if (!imageIntact(unit)) {
        return;
    }
    CommandBlock block;
    CommandBlock_decode(payload, kCommandBlockSize, &block);
    switch (block.code) {
    case CMD_ERASE:
    case CMD_READ:
    case CMD_WRITE:
        break;
    case CMD_FINISH:
    case CMD_BOOT_VERSION:
    case CMD_REJECT:
    case CMD_FLASH_SIZE:
        if (!guardWordsMatch(block)) {
            return;
        }
        break;
    default:
        return;
    }
    unit->commands.push_back(block);
    switch (block.code) {
    case CMD_ERASE:
        erase(unit, block);
        break;
    case CMD_READ:
        read(unit, block);
        break;
    case CMD_WRITE:
        startWrite(unit, block);
        break;
    case CMD_BOOT_VERSION:
        queueReply(unit, block.code, SIM_STATUS_OK, unit->bootVersion);
        break;
    case CMD_FLASH_SIZE:
        queueReply(unit, block.code, SIM_STATUS_OK, uint32_t(unit->flash.size()));
        break;
    case CMD_REJECT:
        unit->rejected = true;
        queueReply(unit, block.code, SIM_STATUS_OK, 0);
        break;
    default:  // CMD_FINISH: noted in the command list
        queueReply(unit, block.code, SIM_STATUS_OK, 0);
        break;
    }
}

// The host sends one report to the unit.
ReportResult hostWrite(SimUnit *unit, uint64_t connection, const uint8_t *report, size_t *moved) {
    *moved = 0;
    if (!usable(unit, connection)) {
        return REPORT_GONE;
    }
    if (!answering(unit)) {
        return usable(unit, connection) ? REPORT_TIMEOUT : REPORT_GONE;
    }
    if (unit->write.active) {
        takeData(unit, report + 1);
    } else {
        takeCommand(unit, report + 1);
    }
    *moved = kHidReportSize;
    countReport(unit);
    return REPORT_OK;
}

// The host asks for one report from the unit.
ReportResult hostRead(SimUnit *unit, uint64_t connection, uint8_t *report, size_t *moved) {
    *moved = 0;
    if (!usable(unit, connection)) {
        return REPORT_GONE;
    }
    if (!answering(unit)) {
        return usable(unit, connection) ? REPORT_TIMEOUT : REPORT_GONE;
    }
    if (unit->outbox.empty()) {
        return REPORT_TIMEOUT;
    }
    SimOutput &next = unit->outbox.front();
    if (next.isData) {
        report[0] = 0;
        std::memcpy(report + 1, unit->flash.data() + next.dataOffset, kHidPayloadSize);
        next.dataOffset += kHidPayloadSize;
        if (--next.dataReports == 0) {
            unit->outbox.pop_front();
        }
    } else {
        if (next.late) {
            next.late = false;
            return REPORT_TIMEOUT;
        }
        std::memcpy(report, next.report, kHidReportSize);
        unit->outbox.pop_front();
    }
    *moved = kHidReportSize;
    countReport(unit);
    return REPORT_OK;
}

uint64_t plugIn(SimUnit *unit) {
    ++unit->connection;
    unit->present = true;
    unit->rejected = false;
    unit->outbox.clear();
    unit->write = SimWritePhase{};
    return unit->connection;
}

// The in-process channel of one connection.
class SimChannel final : public ReportChannel {
public:
    SimChannel(std::shared_ptr<SimUnit> unit, uint64_t connection) : unit_(std::move(unit)), connection_(connection) {}

    ReportResult writeReport(std::span<const uint8_t, kHidReportSize> report, size_t *moved) override {
        return hostWrite(unit_.get(), connection_, report.data(), moved);
    }

    ReportResult readReport(std::span<uint8_t, kHidReportSize> report, size_t *moved) override {
        return hostRead(unit_.get(), connection_, report.data(), moved);
    }

    const SimUnit *unit() const { return unit_.get(); }

private:
    std::shared_ptr<SimUnit> unit_;
    uint64_t connection_;
};

// Reads one whole packet; false at end of stream or on an error.
bool receivePacket(int fd, uint8_t *report) {
    for (;;) {
        std::memset(report, 0, kHidReportSize);
        const ssize_t n = ::read(fd, report, kHidReportSize);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void startUnit(SimUnit *unit, uint32_t bootVersion) {
    unit->bootVersion = bootVersion;
    unit->present = true;
    unit->vanishAfter = -1;
}

void setFailure(std::string *failure, const std::string &text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

bool validImageSize(uint64_t size) {
    return size % kFlashSector == 0 && size >= kSimImageMinSize && size <= kSimImageMaxSize;
}

constexpr char kImageSizeRule[] = "an image holds whole 4 KiB sectors, from 1 MiB to 64 MiB";

// Writes size bytes of erased flash to fd from its start.
bool fillErased(int fd, uint32_t size) {
    const std::vector<uint8_t> chunk(std::min<size_t>(kFileChunk, size), kFlashFiller);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, chunk.data(), std::min(chunk.size(), size - done), off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Creates path holding size bytes of erased flash; its descriptor, open for reading and writing and holding
// the unit lock, or -1 with *failure set. The bytes go into a file without a name in the same folder
// (O_TMPFILE), which is locked and then linked to path: the link fails rather than replace or follow
// anything there, nobody sees a short image, no other program can take the unit before its creator, and a
// process killed on the way leaves nothing behind.
int createBlank(const char *path, uint32_t size, std::string *failure) {
    const std::string target(path);
    if (!validImageSize(size)) {
        setFailure(failure, "cannot create the unit image " + target + ": " + kImageSizeRule);
        return -1;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        setFailure(failure, "cannot create the unit image " + target + ": " + std::strerror(errno));
        return -1;
    }
    // The unnamed file is linked through its /proc entry, which needs no privilege (AT_EMPTY_PATH would).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!fillErased(fd, size)) {
        setFailure(failure, "cannot write the unit image " + target + ": " + std::strerror(errno));
    } else if (UnitLock_take(fd, nullptr) != UNIT_LOCK_TAKEN) {
        setFailure(failure, "cannot lock the unit image " + target + ": " + std::strerror(errno));
    } else if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
        setFailure(failure, "cannot create the unit image " + target + ": " +
                                (errno == EEXIST ? std::string("something else is there now") : std::strerror(errno)));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The unit over the open image fd, which it takes over: the file's whole content read into the unit's flash
// memory, the descriptor (with the unit's lock) kept for writing acknowledged changes through and closed when
// the unit goes. Nothing is mapped, so a file cut short under the unit cannot fault the process. Null, with
// fd closed, on a failure.
std::shared_ptr<SimUnit> loadImage(int fd, const std::string &path, uint32_t bootVersion, std::string *failure) {
    std::shared_ptr<SimUnit> unit;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        setFailure(failure, "cannot read the unit image " + path + ": " + std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        setFailure(failure, "the unit image " + path + " is not a regular file");
    } else if (!validImageSize(uint64_t(info.st_size))) {
        setFailure(failure,
                   "the unit image " + path + " is " + std::to_string(info.st_size) + " bytes long; " + kImageSizeRule);
    } else if (SimUnit *raw = new (std::nothrow) SimUnit{}; raw == nullptr) {
        setFailure(failure, "out of memory for the unit over " + path);
    } else {
        unit = std::shared_ptr<SimUnit>(raw, [fd](SimUnit *gone) {
            ::close(fd);
            delete gone;
        });
        try {
            unit->memory.resize(size_t(info.st_size));
        } catch (const std::bad_alloc &) {
            setFailure(failure, "out of memory for the unit over " + path);
            return nullptr;  // the deleter closes fd
        }
        size_t done = 0;
        while (done < unit->memory.size()) {
            const ssize_t n = ::pread(fd, unit->memory.data() + done, unit->memory.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                setFailure(failure, "cannot read the unit image " + path + ": " +
                                        (n < 0 ? std::strerror(errno) : "it got shorter"));
                return nullptr;
            }
            done += size_t(n);
        }
        unit->flash = unit->memory;
        unit->imageFd = fd;
        unit->imagePath = path;
        startUnit(unit.get(), bootVersion);
        return unit;
    }
    ::close(fd);
    return nullptr;
}

// Sends the 64 payload bytes, as a hidraw node delivers an unnumbered input report.
bool sendPayload(int fd, const uint8_t *report) {
    for (;;) {
        const ssize_t n = ::send(fd, report + 1, kHidPayloadSize, MSG_NOSIGNAL);
        if (n == ssize_t(kHidPayloadSize)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace

std::shared_ptr<SimUnit> SimUnit_create(uint32_t flashSize, uint32_t bootVersion) {
    std::shared_ptr<SimUnit> unit(new (std::nothrow) SimUnit{});
    if (!unit) {
        return nullptr;
    }
    try {
        unit->memory.assign(flashSize, kFlashFiller);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    unit->flash = unit->memory;
    startUnit(unit.get(), bootVersion);
    return unit;
}

std::shared_ptr<SimUnit> SimUnit_openImage(const char *path, uint32_t bootVersion, SimImageMissing missing,
                                           std::string *failure, bool *inUse) {
    if (inUse != nullptr) {
        *inUse = false;
    }
    if (path == nullptr) {
        setFailure(failure, "no unit image named");
        return nullptr;
    }
    // Non-blocking and without a controlling terminal, so that a path naming a device or a pipe cannot
    // hold the tool up before it is refused as not a regular file.
    int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT && missing == SIM_IMAGE_CREATE) {
        fd = createBlank(path, kSimDefaultFlashSize, failure);
        if (fd < 0) {
            return nullptr;
        }
    } else if (fd < 0) {
        setFailure(failure, std::string("cannot open the unit image ") + path + ": " + std::strerror(errno));
        return nullptr;
    }
    // The unit is this program's before anything of it is looked at, and stays so while the unit lives.
    int64_t holder = 0;
    const UnitLockResult lock = UnitLock_take(fd, &holder);
    if (lock != UNIT_LOCK_TAKEN) {
        const int error = errno;
        setFailure(failure, lock == UNIT_LOCK_IN_USE
                                ? UnitLock_inUseText(std::string("the unit image ") + path, holder)
                                : std::string("cannot lock the unit image ") + path + ": " + std::strerror(error));
        if (inUse != nullptr) {
            *inUse = lock == UNIT_LOCK_IN_USE;
        }
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<SimUnit> unit = loadImage(fd, path, bootVersion, failure);
    if (unit != nullptr &&
        !SimUnit_applyTestFaults(unit.get(), unit->imageFd, std::getenv(kSimTestFaultsVariable), failure)) {
        return nullptr;
    }
    return unit;
}

bool SimUnit_createImage(const char *path, uint32_t size, std::string *failure) {
    const int fd = path != nullptr ? createBlank(path, size, failure) : -1;
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::shared_ptr<SimUnit> SimUnit_createUnit(const char *path, uint32_t size, uint32_t bootVersion,
                                            std::string *failure) {
    const int fd = path != nullptr ? createBlank(path, size, failure) : -1;
    return fd >= 0 ? loadImage(fd, path, bootVersion, failure) : nullptr;
}

bool SimUnit_removeImage(SimUnit *unit) {
    struct stat own {};
    struct stat named {};
    if (unit == nullptr || unit->imageFd < 0 || ::fstat(unit->imageFd, &own) != 0 ||
        ::lstat(unit->imagePath.c_str(), &named) != 0 || own.st_dev != named.st_dev || own.st_ino != named.st_ino) {
        return false;
    }
    return ::unlink(unit->imagePath.c_str()) == 0;
}

std::unique_ptr<ReportChannel> SimUnit_connect(const std::shared_ptr<SimUnit> &unit) {
    const uint64_t connection = plugIn(unit.get());
    return std::make_unique<SimChannel>(unit, connection);
}

void SimUnit_serveFd(const std::shared_ptr<SimUnit> &unit, int fd) {
    const uint64_t connection = plugIn(unit.get());
    uint8_t report[kHidReportSize];
    size_t moved = 0;
    while (receivePacket(fd, report) && hostWrite(unit.get(), connection, report, &moved) == REPORT_OK) {
        // Send everything the unit has to say about this report before taking the next one.
        bool connected = true;
        while (connected) {
            const ReportResult result = hostRead(unit.get(), connection, report, &moved);
            if (result == REPORT_TIMEOUT) {
                if (unit->outbox.empty()) {
                    break;
                }
                // The reply at the front is late: it goes out after the host has given up waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(kSimStallMs));
                continue;
            }
            connected = result == REPORT_OK && sendPayload(fd, report);
        }
        if (!connected) {
            break;
        }
    }
    ::close(fd);
}

void SimUnit_servePaced(const std::shared_ptr<SimUnit> &unit, int fd, uint32_t frameMicros, SimWireStats *stats) {
    const uint64_t connection = plugIn(unit.get());
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags < 0 ? O_NONBLOCK : flags | O_NONBLOCK);
    const std::chrono::microseconds frame(frameMicros > 0 ? frameMicros : kSimFrameMicros);
    const uint64_t stallFrames = uint64_t(std::chrono::milliseconds(kSimStallMs) / frame);
    SimWireStats counted{};
    uint64_t heldUntil = 0;  // a stalled reply goes out in this frame at the earliest
    uint8_t report[kHidReportSize];
    size_t moved = 0;
    // Frames follow each other on the steady clock from now on; a frame the serving thread reaches late
    // is served at once, so the unit's own delays do not count against the host.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    bool connected = true;
    while (connected) {
        std::this_thread::sleep_until(next);
        const bool late = std::chrono::steady_clock::now() - next >= frame / 2;
        counted.late += late ? 1 : 0;
        next += frame;
        ++counted.frames;
        const uint64_t movedBefore = counted.unitToHost + counted.hostToUnit;
        // In: one report that was ready before this frame, when the host's side has room for it.
        pollfd room{fd, POLLOUT, 0};
        if (!unit->outbox.empty() && counted.frames >= heldUntil && ::poll(&room, 1, 0) == 1 &&
            (room.revents & POLLOUT) != 0) {
            const ReportResult result = hostRead(unit.get(), connection, report, &moved);
            if (result == REPORT_TIMEOUT) {
                heldUntil = counted.frames + stallFrames;
            } else if (result != REPORT_OK || !sendPayload(fd, report)) {
                break;
            } else {
                ++counted.unitToHost;
            }
        }
        // Out: one report from the host, taken in this frame.
        std::memset(report, 0, sizeof report);
        const ssize_t n = ::recv(fd, report, kHidReportSize, MSG_DONTWAIT);
        if (n > 0) {
            connected = hostWrite(unit.get(), connection, report, &moved) == REPORT_OK;
            counted.hostToUnit += connected ? 1 : 0;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            connected = false;
        }
        // A frame the unit served on time, with no stalled reply held, that moved nothing: the host had no report
        // for it and took none from it.
        const bool idle = counted.unitToHost + counted.hostToUnit == movedBefore;
        const bool holding = !unit->outbox.empty() && counted.frames < heldUntil;
        counted.idleOnTime += idle && !late && !holding && connected ? 1 : 0;
    }
    ::close(fd);
    if (stats != nullptr) {
        *stats = counted;
    }
}

void SimUnit_injectFault(SimUnit *unit, const SimFault &fault) {
    unit->fault = fault;
}

void SimUnit_vanishAfter(SimUnit *unit, uint64_t reports) {
    if (reports == 0) {
        unit->present = false;
        unit->vanishAfter = -1;
    } else {
        unit->vanishAfter = int64_t(reports);
    }
}

void SimUnit_stopAfterReports(SimUnit *unit, uint64_t reports, const std::string &holdSocket) {
    unit->stopAfterReports = int64_t(reports);
    unit->holdSocket = holdSocket;
    unit->silent = false;
}

void SimUnit_corruptByte(SimUnit *unit, uint64_t offset) {
    unit->corruptOffset = int64_t(offset);
}

void SimUnit_vanishAfterWrites(SimUnit *unit, uint64_t writes) {
    unit->vanishAfterWrites = writes > 0 ? int64_t(writes) : -1;
}

std::string SimUnit_imageFaultOf(const ReportChannel *channel) {
    const auto *sim = dynamic_cast<const SimChannel *>(channel);
    return sim != nullptr ? sim->unit()->imageFault : std::string();
}
