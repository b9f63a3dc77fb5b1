// HID transport: the open channel to a unit in HID mode and the unit's command language (a 27-byte
// command block, a reply block of the same shape, bulk erase/read/write of the flash and four
// fixed-argument commands). Everything above it reaches the unit only through these operations.
// No operation retries, logs or throws; one failed report ends the operation with its code. A transport
// has no lock: one operation at a time, each report blocking its thread for at most 1000 ms.
#pragma once

#include "common_k27/ReportChannel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Size of a command or reply block and the value of its length byte (the bytes the checksum covers).
inline constexpr size_t kCommandBlockSize = 27;
inline constexpr uint8_t kCommandBlockLength = 23;
// The signature every block carries.
inline constexpr char kCommandSignature[] = "HIDC";
// The byte a command report carries after its block (report bytes 28..64), and a data report after its data.
inline constexpr uint8_t kReportFiller = 0xCC;

// Byte offsets of the fields of a command or reply block; all little-endian, no gaps.
enum CommandBlockOffset : size_t {
    BLOCK_CODE = 0,        // u8
    BLOCK_LENGTH = 1,      // u8, kCommandBlockLength
    BLOCK_PARAM1 = 2,      // u32; a reply's status
    BLOCK_PARAM2 = 6,      // u32; a reply's value
    BLOCK_PARAM3 = 10,     // u32
    BLOCK_MODE = 14,       // u8, 0 or 1
    BLOCK_PARAM4 = 15,     // u32
    BLOCK_SIGNATURE = 19,  // kCommandSignature's four bytes
    BLOCK_CHECKSUM = 23,   // u32: byte sum of bytes 0..22
};

// The flash as the command language counts it: reads and writes move whole flash units, an erase clears whole
// sectors, and erased flash (and the padding a write sends after its data) reads as the filler byte.
inline constexpr uint32_t kFlashUnit = 256;
inline constexpr uint32_t kFlashSector = 4096;
inline constexpr uint8_t kFlashFiller = 0xFF;

// size raised to whole flash units (a multiple of kFlashUnit).
inline constexpr uint64_t Flash_wholeUnits(uint64_t size) {
    return (size + kFlashUnit - 1) / kFlashUnit * kFlashUnit;
}

// size raised to whole sectors (a multiple of kFlashSector).
inline constexpr uint64_t Flash_wholeSectors(uint64_t size) {
    return (size + kFlashSector - 1) / kFlashSector * kFlashSector;
}

// Boot version from which a reply's non-zero status (param 1) counts as a refusal.
inline constexpr uint32_t kHidStatusBootVersion = 1046;

// Command codes of the unit's language.
enum HidCommandCode : uint8_t {
    CMD_ERASE = 0xF1,         // param 1 = first sector (address / kFlashSector), param 2 = sector count
    CMD_READ = 0xF2,          // param 1 = address / kFlashUnit, param 2 = length / kFlashUnit, mode; unit sends
                              // length / 64 reports
    CMD_WRITE = 0xF3,         // as CMD_READ plus param 3 and param 4 (checksum); host sends length / 64 reports
    CMD_FINISH = 0xF4,        // guard words; an update or settings write is complete
    CMD_BOOT_VERSION = 0xF7,  // guard words; reply param 2 = boot version
    CMD_REJECT = 0xF9,        // guard words; the tool refuses to serve this unit
    CMD_FLASH_SIZE = 0xFB,    // guard words; reply param 2 = flash size in bytes
};

// Results of KV_Hid_erase, KV_Hid_read and KV_Hid_write.
enum HidBulkResult : int32_t {
    HID_OK = 0,
    HID_BAD_ADDRESS = -1,   // address not a multiple of 256 (read, write)
    HID_BAD_LENGTH = -2,    // length not a multiple of 256 (read, write) or of 4096 (erase)
    HID_NOT_SENT = -3,      // no unit connected, or the command report was not written
    HID_DATA_FAILED = -4,   // a data report was not moved (erase: its reply was missing, invalid or refused)
    HID_REPLY_FAILED = -5,  // the reply after the data phase was missing, invalid or refused
};

// Progress hook events of KV_Hid_read and KV_Hid_write (arguments: event, count, total).
enum HidProgressEvent : uint32_t {
    HID_PROGRESS_START = 0,    // after the command was sent: count 0, total = transfer length
    HID_PROGRESS_ADVANCE = 1,  // after each data report: count = its payload bytes, total = bytes so far
    HID_PROGRESS_END = 2,      // after the reply or a failed data report (counts as listed per operation)
};

// Command and reply block, decoded. On the wire: code u8, length u8, param 1..3 u32, mode u8, param 4 u32,
// "HIDC", checksum u32 = byte sum of bytes 0..22; all little-endian, no gaps. In a reply param 1 is the
// status (0 = success) and param 2 the result value.
struct CommandBlock {
    uint8_t code;
    uint8_t length;
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
    uint8_t mode;
    uint32_t param4;
    uint8_t signature[4];
    uint32_t checksum;
};

// Fills a complete block: length 23, mode 1 for any non-zero mode, "HIDC", checksum over bytes 0..22.
void CommandBlock_fill(CommandBlock *block, uint8_t code, uint32_t param1, uint32_t param2, uint32_t param3,
                       uint32_t mode, uint32_t param4);

// Writes the block's 27 wire bytes to out (kCommandBlockSize bytes).
void CommandBlock_encode(const CommandBlock *block, uint8_t *out);

// Decodes the first 27 of size bytes into *block; false (block untouched) when size < 27. Judges nothing.
bool CommandBlock_decode(const uint8_t *bytes, size_t size, CommandBlock *block);

// True when 27 wire bytes form a well-made block: length byte 23, "HIDC", checksum = byte sum of 0..22.
bool CommandBlock_isWellFormed(const uint8_t *bytes);

// The open unit: its report channel. Created by KV_Hid_open, destroyed by KV_Hid_close.
struct HidHandle {
    std::unique_ptr<ReportChannel> channel;
};

// Progress hook of the bulk read and write: (event, count, total); may be empty.
using HidProgressHook = std::function<void(uint32_t event, uint32_t count, uint32_t total)>;

// Transport of one device object. "Connected" means handle is not null.
struct HidTransport {
    uint8_t report[kHidReportSize];  // reused for every report in both directions; byte 0 = report id 0
    HidProgressHook progressHook;    // called by KV_Hid_read and KV_Hid_write
    HidHandle *handle;               // owned; null while no unit is connected (every operation then fails)
    uint32_t bootVersion;            // stored by the device module after the boot-version command; 0 at first;
                                     // a reply's status is honoured only when this is >= 1046
};

// New transport with no handle, boot version 0 and no hook; null when memory runs out.
HidTransport *HidTransport_create();

// Closes the transport's handle (if any) and frees the transport. Null is ignored.
void HidTransport_free(HidTransport *transport);

// Wraps an already-open channel (ownership passes in) as a handle; null when channel is null or memory runs out.
HidHandle *KV_Hid_open(std::unique_ptr<ReportChannel> channel);

// Closes the channel and frees the handle. Null is ignored.
void KV_Hid_close(HidHandle *handle);

// Gives handle (ownership passes in; may be null) to the transport after closing the handle it held.
void KV_Hid_attach(HidTransport *transport, HidHandle *handle);

// Closes and clears the transport's handle (the unit was removed). The stored boot version stays.
void KV_Hid_detach(HidTransport *transport);

// True when the transport exists and holds an open handle.
bool KV_Hid_isConnected(const HidTransport *transport);

// Writes the report buffer (<= 1000 ms). True and *moved = bytes moved; false (*moved = 0) on no handle,
// timeout or a vanished unit.
[[nodiscard]] bool KV_Hid_writeReport(HidTransport *transport, uint32_t *moved);

// Reads one report into the report buffer (<= 1000 ms). True and *moved = bytes moved; false (*moved = 0)
// on no handle, timeout or a vanished unit.
[[nodiscard]] bool KV_Hid_readReport(HidTransport *transport, uint32_t *moved);

// Builds the command block and writes it as one report (bytes 28..64 = 0xCC). True when the report was written.
[[nodiscard]] bool KV_Hid_sendCommand(HidTransport *transport, uint8_t code, uint32_t param1, uint32_t param2,
                                      uint32_t param3, uint32_t mode, uint32_t param4);

// Reads one reply report. True when it is well formed and not refused (status != 0 with boot version >= 1046).
// reply (may be null) receives the block whenever it is well formed, refused or not.
[[nodiscard]] bool KV_Hid_readReply(HidTransport *transport, CommandBlock *reply);

// Erases length / 4096 sectors from address / 4096 (address not checked): HID_OK, HID_BAD_LENGTH,
// HID_NOT_SENT or HID_DATA_FAILED (reply missing, invalid or refused).
[[nodiscard]] int32_t KV_Hid_erase(HidTransport *transport, uint32_t address, uint32_t length);

// Reads length bytes of flash at address into destination (length bytes) with the mode flag:
// HID_OK, HID_BAD_ADDRESS, HID_BAD_LENGTH, HID_NOT_SENT, HID_DATA_FAILED or HID_REPLY_FAILED.
// Progress: START, ADVANCE per report, END with the reply's param 2 (0 on failure) and total = length.
[[nodiscard]] int32_t KV_Hid_read(HidTransport *transport, uint32_t address, uint8_t *destination, uint32_t length,
                                  uint32_t mode);

// Writes length bytes from source to flash at address, sending param 3, the mode flag and param 4 (the
// checksum the unit verifies): codes as KV_Hid_read. Progress: START, ADVANCE per report, END with
// count = total = bytes sent.
[[nodiscard]] int32_t KV_Hid_write(HidTransport *transport, uint32_t address, const uint8_t *source, uint32_t length,
                                   uint32_t param3, uint32_t mode, uint32_t param4);

// As KV_Hid_write, sending length bytes of which the first sourceLength come from source and the rest are
// 0xFF (erased flash), so a caller need not copy an area to pad it to 256 bytes. HID_BAD_LENGTH also when
// sourceLength > length; source may be null only when sourceLength is 0.
[[nodiscard]] int32_t KV_Hid_writePadded(HidTransport *transport, uint32_t address, const uint8_t *source,
                                         uint32_t sourceLength, uint32_t length, uint32_t param3, uint32_t mode,
                                         uint32_t param4);

// Sends CMD_FINISH with the guard words; true when a reply came that was valid and not refused.
bool KV_Hid_finish(HidTransport *transport);

// Sends CMD_BOOT_VERSION; the reply's param 2, or 0 when anything failed. Does not store it in the transport.
uint32_t KV_Hid_getBootVersion(HidTransport *transport);

// Sends CMD_REJECT with the guard words; true when a reply came that was valid and not refused.
bool KV_Hid_reject(HidTransport *transport);

// Sends CMD_FLASH_SIZE; the reply's param 2 (flash size in bytes), or 0 when anything failed.
uint32_t KV_Hid_getFlashSize(HidTransport *transport);
