/*
 * Builds, checks and encodes the fixed command blocks the tool sends to a unit, and moves them and
 * their data over a report channel one HID report at a time. Every exchange starts with
 * KV_Hid_sendCommand, which writes a checksummed block into the transport's one report buffer
 * after a zero report id. Reads and writes then stream their payload through that same buffer.
 * Each command ends with KV_Hid_readReply, which accepts only a well-formed block. The transport
 * owns at most one handle, and attaching a new one closes the old one. Once a data command has
 * gone out, the progress hook sees START, an ADVANCE per report, and END on every exit.
 */
#include "common_k27/HidTransport.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The signature's length without the array's terminating zero byte, so only its characters are
// copied and compared.
constexpr size_t kSignatureSize = sizeof kCommandSignature - 1;

void notify(HidTransport *transport, uint32_t event, uint32_t count, uint32_t total) {
    if (transport->progressHook) {
        transport->progressHook(event, count, total);
    }
}

// A fixed-argument command: guard words in param 1 and 2, the reply read into *reply.
bool sendGuarded(HidTransport *transport, uint8_t code, CommandBlock *reply) {
    if (!KV_Hid_sendCommand(transport, code, TorvaneConfig::kGuardWord1, TorvaneConfig::kGuardWord2, 0, 0, 0)) {
        return false;
    }
    return KV_Hid_readReply(transport, reply);
}

}  // namespace

// Mode is reduced to 0 or 1. The checksum is the sum of the encoded bytes ahead of the checksum
// field, so the block must be encoded once before its checksum can be set.
void CommandBlock_fill(CommandBlock *block, uint8_t code, uint32_t param1, uint32_t param2, uint32_t param3,
                       uint32_t mode, uint32_t param4) {
    block->code = code;
    block->length = kCommandBlockLength;
    block->param1 = param1;
    block->param2 = param2;
    block->param3 = param3;
    block->mode = mode != 0 ? 1 : 0;
    block->param4 = param4;
    std::memcpy(block->signature, kCommandSignature, kSignatureSize);
    uint8_t bytes[kCommandBlockSize];
    // Zeroed so the encoding that gets summed carries no stale checksum from an earlier fill.
    block->checksum = 0;
    CommandBlock_encode(block, bytes);
    block->checksum = Bytes_sum(bytes, BLOCK_CHECKSUM);
}

// Writes each field at its fixed offset; out must hold kCommandBlockSize bytes.
void CommandBlock_encode(const CommandBlock *block, uint8_t *out) {
    out[BLOCK_CODE] = block->code;
    out[BLOCK_LENGTH] = block->length;
    Bytes_writeU32(out, kCommandBlockSize, BLOCK_PARAM1, block->param1);
    Bytes_writeU32(out, kCommandBlockSize, BLOCK_PARAM2, block->param2);
    Bytes_writeU32(out, kCommandBlockSize, BLOCK_PARAM3, block->param3);
    out[BLOCK_MODE] = block->mode;
    Bytes_writeU32(out, kCommandBlockSize, BLOCK_PARAM4, block->param4);
    std::memcpy(out + BLOCK_SIGNATURE, block->signature, sizeof block->signature);
    Bytes_writeU32(out, kCommandBlockSize, BLOCK_CHECKSUM, block->checksum);
}

// Checks only that the buffer is long enough; signature and checksum are not verified here, so
// callers test CommandBlock_isWellFormed first, as KV_Hid_readReply does.
bool CommandBlock_decode(const uint8_t *bytes, size_t size, CommandBlock *block) {
    if (bytes == nullptr || size < kCommandBlockSize) {
        return false;
    }
    block->code = bytes[BLOCK_CODE];
    block->length = bytes[BLOCK_LENGTH];
    Bytes_readU32(bytes, size, BLOCK_PARAM1, &block->param1);
    Bytes_readU32(bytes, size, BLOCK_PARAM2, &block->param2);
    Bytes_readU32(bytes, size, BLOCK_PARAM3, &block->param3);
    block->mode = bytes[BLOCK_MODE];
    Bytes_readU32(bytes, size, BLOCK_PARAM4, &block->param4);
    std::memcpy(block->signature, bytes + BLOCK_SIGNATURE, sizeof block->signature);
    Bytes_readU32(bytes, size, BLOCK_CHECKSUM, &block->checksum);
    return true;
}

// Reads kCommandBlockSize bytes with no size given, so the caller must supply that many. The
// length byte, signature and checksum must all match, while the command code is not checked.
bool CommandBlock_isWellFormed(const uint8_t *bytes) {
    return bytes[BLOCK_LENGTH] == kCommandBlockLength &&
           std::memcmp(bytes + BLOCK_SIGNATURE, kCommandSignature, kSignatureSize) == 0 &&
           Bytes_u32(bytes, kCommandBlockSize, BLOCK_CHECKSUM) == Bytes_sum(bytes, BLOCK_CHECKSUM);
}

// Returns null when the allocation fails rather than throwing.
HidTransport *HidTransport_create() {
    HidTransport *transport = new (std::nothrow) HidTransport{};
    return transport;
}

// Also closes any handle still attached.
void HidTransport_free(HidTransport *transport) {
    if (transport == nullptr) {
        return;
    }
    KV_Hid_close(transport->handle);
    delete transport;
}

// When the handle cannot be allocated, null is returned and the channel, never moved, is destroyed
// with the argument.
HidHandle *KV_Hid_open(std::unique_ptr<ReportChannel> channel) {
    if (!channel) {
        return nullptr;
    }
    HidHandle *handle = new (std::nothrow) HidHandle{};
    if (handle != nullptr) {
        handle->channel = std::move(channel);
    }
    return handle;
}

void KV_Hid_close(HidHandle *handle) {
    delete handle;
}

// Closes the handle already attached first, so a transport never holds two.
void KV_Hid_attach(HidTransport *transport, HidHandle *handle) {
    KV_Hid_close(transport->handle);
    transport->handle = handle;
}

void KV_Hid_detach(HidTransport *transport) {
    KV_Hid_attach(transport, nullptr);
}

bool KV_Hid_isConnected(const HidTransport *transport) {
    return transport != nullptr && transport->handle != nullptr;
}

// The count is zeroed before any failure, and it includes the report id byte, which is why callers
// subtract one to get the payload.
bool KV_Hid_writeReport(HidTransport *transport, uint32_t *moved) {
    *moved = 0;
    if (!KV_Hid_isConnected(transport)) {
        return false;
    }
    size_t count = 0;
    if (transport->handle->channel->writeReport(transport->report, &count) != REPORT_OK) {
        return false;
    }
    *moved = uint32_t(count);
    return true;
}

bool KV_Hid_readReport(HidTransport *transport, uint32_t *moved) {
    *moved = 0;
    if (!KV_Hid_isConnected(transport)) {
        return false;
    }
    size_t count = 0;
    if (transport->handle->channel->readReport(transport->report, &count) != REPORT_OK) {
        return false;
    }
    *moved = uint32_t(count);
    return true;
}

bool KV_Hid_sendCommand(HidTransport *transport, uint8_t code, uint32_t param1, uint32_t param2, uint32_t param3,
                        uint32_t mode, uint32_t param4) {
    CommandBlock block;
    CommandBlock_fill(&block, code, param1, param2, param3, mode, param4);
    if (!KV_Hid_isConnected(transport)) {
        return false;
    }
    // The whole report is first set to the filler, then byte 0 gets report id 0 and the block
    // follows it; bytes past the block keep the filler.
    std::memset(transport->report, kReportFiller, sizeof transport->report);
    transport->report[0] = 0;
    CommandBlock_encode(&block, transport->report + 1);
    uint32_t moved = 0;
    return KV_Hid_writeReport(transport, &moved);
}

bool KV_Hid_readReply(HidTransport *transport, CommandBlock *reply) {
    if (!KV_Hid_isConnected(transport)) {
        return false;
    }
    uint8_t bytes[kCommandBlockSize] = {};
    uint32_t moved = 0;
    if (!KV_Hid_readReport(transport, &moved)) {
        return false;
    }
    // A report that moved nothing carries no reply: copying from the report buffer would hand back the
    // command just sent, which is itself a well-formed block.
    const size_t copied = moved == 0 ? 0 : std::min<size_t>(moved - 1, kCommandBlockSize);
    std::memcpy(bytes, transport->report + 1, copied);
    if (!CommandBlock_isWellFormed(bytes)) {
        return false;
    }
    CommandBlock block;
    CommandBlock_decode(bytes, sizeof bytes, &block);
    if (reply != nullptr) {
        *reply = block;
    }
    // Units before boot 1046 leave param 1 undefined, so their status is not looked at.
    return !(transport->bootVersion >= kHidStatusBootVersion && block.param1 != 0);
}

// The length must be whole sectors and is sent as a sector count: a length of 2 × kFlashSector
// sends param 2 = 2, and the address is sent as address / kFlashSector.
int32_t KV_Hid_erase(HidTransport *transport, uint32_t address, uint32_t length) {
    if (length % kFlashSector != 0) {
        return HID_BAD_LENGTH;
    }
    if (!KV_Hid_sendCommand(transport, CMD_ERASE, address / kFlashSector, length / kFlashSector, 0, 0, 0)) {
        return HID_NOT_SENT;
    }
    return KV_Hid_readReply(transport, nullptr) ? HID_OK : HID_DATA_FAILED;
}

// Address and length must both be whole flash units, and both are sent counted in units.
int32_t KV_Hid_read(HidTransport *transport, uint32_t address, uint8_t *destination, uint32_t length, uint32_t mode) {
    if (address % kFlashUnit != 0) {
        return HID_BAD_ADDRESS;
    }
    if (length % kFlashUnit != 0) {
        return HID_BAD_LENGTH;
    }
    if (!KV_Hid_sendCommand(transport, CMD_READ, address / kFlashUnit, length / kFlashUnit, 0, mode, 0)) {
        return HID_NOT_SENT;
    }
    notify(transport, HID_PROGRESS_START, 0, length);
    uint32_t position = 0;
    while (position < length) {
        uint32_t moved = 0;
        // A report with no payload would leave the position where it is (or, counted as -1, run past
        // the payload), so it fails like a report that never came.
        if (!KV_Hid_readReport(transport, &moved) || moved < 2) {
            notify(transport, HID_PROGRESS_END, 0, length);
            return HID_DATA_FAILED;
        }
        // Bytes past the requested length are dropped: with 32 bytes still due and a 65-byte
        // report, n is 32.
        const uint32_t n = std::min(moved - 1, length - position);
        std::memcpy(destination + position, transport->report + 1, n);
        position += n;
        notify(transport, HID_PROGRESS_ADVANCE, n, position);
    }
    CommandBlock reply;
    if (!KV_Hid_readReply(transport, &reply)) {
        notify(transport, HID_PROGRESS_END, 0, length);
        return HID_REPLY_FAILED;
    }
    // END carries the reply's param 2 as its count, unlike the failure paths, which pass 0.
    notify(transport, HID_PROGRESS_END, reply.param2, length);
    return HID_OK;
}

int32_t KV_Hid_write(HidTransport *transport, uint32_t address, const uint8_t *source, uint32_t length, uint32_t param3,
                     uint32_t mode, uint32_t param4) {
    return KV_Hid_writePadded(transport, address, source, length, length, param3, mode, param4);
}

// sourceLength may be shorter than length, and the rest is padded with kFlashFiller. With
// sourceLength 100 and 64-byte payloads, the second report takes 36 caller bytes and 28 filler
// bytes, and later reports take filler only.
int32_t KV_Hid_writePadded(HidTransport *transport, uint32_t address, const uint8_t *source, uint32_t sourceLength,
                           uint32_t length, uint32_t param3, uint32_t mode, uint32_t param4) {
    if (address % kFlashUnit != 0) {
        return HID_BAD_ADDRESS;
    }
    if (length % kFlashUnit != 0 || sourceLength > length) {
        return HID_BAD_LENGTH;
    }
    if (!KV_Hid_sendCommand(transport, CMD_WRITE, address / kFlashUnit, length / kFlashUnit, param3, mode, param4)) {
        return HID_NOT_SENT;
    }
    notify(transport, HID_PROGRESS_START, 0, length);
    uint32_t sent = 0;
    while (sent < length) {
        std::memset(transport->report, kReportFiller, sizeof transport->report);
        transport->report[0] = 0;
        // The payload is the caller's bytes while they last, then the flash filler up to the length.
        const uint32_t payload = std::min<uint32_t>(kHidPayloadSize, length - sent);
        const uint32_t copied = sent < sourceLength ? std::min(payload, sourceLength - sent) : 0;
        if (copied > 0) {
            std::memcpy(transport->report + 1, source + sent, copied);
        }
        std::memset(transport->report + 1 + copied, kFlashFiller, payload - copied);
        uint32_t moved = 0;
        // As for reads: a write that took no payload byte must not count as -1 bytes sent.
        if (!KV_Hid_writeReport(transport, &moved) || moved < 2) {
            notify(transport, HID_PROGRESS_END, sent, sent);
            return HID_DATA_FAILED;
        }
        // Sent advances by what the channel actually moved, so a short write resumes from that
        // point in the next report.
        sent += moved - 1;
        notify(transport, HID_PROGRESS_ADVANCE, moved - 1, sent);
    }
    // The reply is read before END, so the hook's last event follows the unit's verdict.
    const bool accepted = KV_Hid_readReply(transport, nullptr);
    notify(transport, HID_PROGRESS_END, sent, sent);
    return accepted ? HID_OK : HID_REPLY_FAILED;
}

bool KV_Hid_finish(HidTransport *transport) {
    CommandBlock reply;
    return sendGuarded(transport, CMD_FINISH, &reply);
}

// 0 stands for failure, so a unit replying with param 2 = 0 cannot be told apart from one that did
// not reply.
uint32_t KV_Hid_getBootVersion(HidTransport *transport) {
    CommandBlock reply;
    return sendGuarded(transport, CMD_BOOT_VERSION, &reply) ? reply.param2 : 0;
}

bool KV_Hid_reject(HidTransport *transport) {
    CommandBlock reply;
    return sendGuarded(transport, CMD_REJECT, &reply);
}

// As with the boot version, 0 means either no valid reply or a reported size of 0.
uint32_t KV_Hid_getFlashSize(HidTransport *transport) {
    CommandBlock reply;
    return sendGuarded(transport, CMD_FLASH_SIZE, &reply) ? reply.param2 : 0;
}
