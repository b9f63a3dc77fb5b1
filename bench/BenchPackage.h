// The benchmarks' package: a database file of a given size laid out like the demo package, which a
// blank 8 MiB unit takes whole.
#pragma once

#include "base/Bytes.h"
#include "package/PackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>

// A package of about total bytes laid out like the demo package: a small boot image and program, and the
// voice, gps, radar-mute and update-tool data in proportions 4 : 8 : 2 : 2; written as name in the system's
// temporary folder. Returns its path, or "" when it could not be written.
inline std::string writeBenchPackage(uint32_t total, const char *name) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA bench");
    const uint32_t sixteenth = total / 16;
    auto &s = writer.sections;
    s[PACKAGE_SLOT_BOOT].bytes = PackageWriter_scrambledSection(0, 16 * 1024, 1);
    s[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(1795132800u, 1, 4 * sixteenth, 2);
    s[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(1795132800u, 8 * sixteenth, 3);
    s[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(1795132800u, 0, 2 * sixteenth, 4);
    s[PACKAGE_SLOT_UPDATE_TOOL].bytes = PackageWriter_datedSection(0, 0, 2 * sixteenth - 64 * 1024, 5);
    ProgramTableInput entry;
    entry.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0);
    entry.payload = PackageWriter_scrambledSection(0, 30 * 1024, 6);
    entry.serverDataSize = 0x2000;
    entry.trackSize = 0x1000;
    if (!PackageWriter_buildProgramTable({entry}, ProgramTableOptions{}, &s[PACKAGE_SLOT_PROGRAM_TABLE].bytes)) {
        return std::string();
    }
    const std::string path = std::filesystem::temp_directory_path().string() + "/" + name;
    return PackageWriter_writeFile(&writer, path.c_str()) ? path : std::string();
}
