/*
 * Carries out the window's service commands against a connected unit and turns each result into
 * one of four fixed outcomes carrying message text, caption and icon flag. Writing device
 * information goes through KV_Machine and may then reopen the file to add the serial. Dumping the
 * server data reads flash block by block into a zeroed buffer under one progress run, then writes
 * it all through FileStream.
 */
#include "job/ServiceCommands.h"

#include "base/FileStream.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr uint32_t kReadModeData = 1;
// Largest piece handed to the stream in one call (its count is a signed 32-bit value).
constexpr uint32_t kWritePiece = 1u << 30;

// Progress messages of the server data dump; the exclamation marks are full-width (GBK A3 A1).
constexpr char kLoadMessage[] = "Load ";
constexpr char kOutOfMemory[] = "out memory\xA3\xA1";
constexpr char kReadFailed[] = "read fail\xA3\xA1";
constexpr char kOpenFailed[] = "open file fail\xA3\xA1";

constexpr ServiceOutcome kReady{SERVICE_READY, "", nullptr, false};
constexpr ServiceOutcome kNotConnected{SERVICE_NOT_CONNECTED, "   No hardware connected!", nullptr, true};
constexpr ServiceOutcome kWritten{SERVICE_WRITTEN, "Write Ok!", "Tips", false};
constexpr ServiceOutcome kNotWritten{SERVICE_NOT_WRITTEN, "Write Error!", nullptr, true};

// Writes all length bytes and flushes them: true only when the file took every byte.
bool writeWhole(FileStream *stream, const uint8_t *data, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        // Pieces are at most 1 GiB, so the int32_t count never goes negative; a 3 GiB length takes
        // three calls. A call that takes nothing or fails stops the loop.
        const uint32_t piece = length - done < kWritePiece ? length - done : kWritePiece;
        const int32_t taken = FileStream_write(stream, data + done, int32_t(piece));
        if (taken <= 0) {
            return false;
        }
        done += uint32_t(taken);
    }
    return FileStream_flush(stream) != 0;
}

}  // namespace

bool ServiceCommand_isAccepted(ServiceCommandKind kind, uint32_t id) {
    if (kind == SERVICE_SYSTEM_COMMAND) {
        // System commands take the about ids 16 to 31 and both file ids; plain commands take only
        // 10000, so COMMAND 10001 is refused.
        return (id >= SERVICE_ID_ABOUT_FIRST && id <= SERVICE_ID_ABOUT_LAST) || id == SERVICE_ID_DEVICE_INFO_FILE ||
               id == SERVICE_ID_SERVER_DATA_FILE;
    }
    return kind == SERVICE_COMMAND && id == SERVICE_ID_DEVICE_INFO_FILE;
}

ServiceOutcome ServiceCommand_check(const UnitDevice *device) {
    return UnitDevice_isConnected(device) ? kReady : kNotConnected;
}

ServiceOutcome ServiceCommand_writeInfo(UnitDevice *device, const char *path, const std::string &serial) {
    if (!UnitDevice_isConnected(device)) {
        return kNotConnected;
    }
    if (!KV_Machine_writeInfoFile(device, path)) {
        return kNotWritten;
    }
    // An empty serial leaves the file as KV_Machine wrote it, without reopening it.
    if (serial.empty()) {
        return kWritten;
    }
    // Append mode puts the serial line after the information lines already written.
    FileStream *stream = FileStream_open(path, FILESTREAM_APPEND);
    if (stream == nullptr) {
        return kNotWritten;
    }
    // Both the write and the flush must succeed for the file to count as written.
    const bool written = FileStream_printf(stream, "serial:%s\n", ShownText_escaped(serial).c_str()) > 0 &&
                         FileStream_flush(stream) != 0;
    FileStream_close(stream);
    return written ? kWritten : kNotWritten;
}

ServiceOutcome ServiceCommand_dumpServer(UnitDevice *device, const char *path) {
    if (!UnitDevice_isConnected(device)) {
        return kNotConnected;
    }
    // The progress run is prepared before the sizes are read, and begun with the full length as
    // its total.
    Progress_prepare(device, PROGRESS_MODE_CALLER, kLoadMessage);
    const uint32_t length = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_SERVER_SIZE);
    const uint32_t address = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_SERVER_ADDRESS);
    Progress_begin(device, length);
    // Zero-filled, so the part past the last whole block is defined in the file.
    uint8_t *buffer = static_cast<uint8_t *>(std::calloc(length > 0 ? length : 1, 1));
    if (buffer == nullptr) {
        Progress_message(device, kOutOfMemory);
        return kNotWritten;
    }
    // Only whole blocks are read: with a kFlashUnit of 256, a length of 1000 reads 3 blocks, 768
    // bytes, and the last 232 stay zero.
    const uint32_t blocks = length / kFlashUnit;
    for (uint32_t i = 0; i < blocks; ++i) {
        // Computed in 64 bits so an address past the 32-bit range is refused instead of wrapping
        // to a low address.
        const uint64_t at = uint64_t(address) + uint64_t(i) * kFlashUnit;
        if (at > std::numeric_limits<uint32_t>::max() ||
            !KV_Machine_readFlash(device, uint32_t(at), buffer + size_t(i) * kFlashUnit, kFlashUnit, kReadModeData)) {
            std::free(buffer);
            Progress_message(device, kReadFailed);
            return kNotWritten;
        }
    }
    // Reached only when every block was read; each failure sets its own message in its place.
    Progress_finish(device);
    // A null path is handled like a file that cannot be opened.
    FileStream *stream = path != nullptr ? FileStream_open(path, FILESTREAM_WRITE) : nullptr;
    if (stream == nullptr) {
        std::free(buffer);
        Progress_message(device, kOpenFailed);
        return kNotWritten;
    }
    // A short write gives no progress message, only the failed outcome.
    const bool written = writeWhole(stream, buffer, length);
    FileStream_close(stream);
    std::free(buffer);
    return written ? kWritten : kNotWritten;
}
