// Test support for the command-line tests: a small package for this build that a blank unit of any board
// takes, with its data sections dated date (seconds since 1970, UTC).
#pragma once

#include "base/Bytes.h"
#include "package/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstdint>

// One program entry (board K27A, version 20261201), boot image, radar mute, standard voice and gps data.
inline PackageWriter CliPackage_make(const char *client, uint32_t date) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, client);
    auto &s = writer.sections;
    s[PACKAGE_SLOT_BOOT].bytes = PackageWriter_scrambledSection(0, 0x1000, 1);
    s[PACKAGE_SLOT_RADAR_MUTE].bytes = PackageWriter_datedSection(date, 0, 0x1800, 2);
    s[PACKAGE_SLOT_VOICE_STD0].bytes = PackageWriter_datedSection(date, 1, 0x4000, 3);
    s[PACKAGE_SLOT_GPS_MAIN].bytes = PackageWriter_scrambledSection(date, 0x3000, 4);
    ProgramTableInput entry;
    entry.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0);
    entry.payload = PackageWriter_scrambledSection(0, 0x2000, 5);
    entry.serverDataSize = 0x2000;
    entry.programVersion = 20261201;
    EXPECT_TRUE(PackageWriter_buildProgramTable({entry}, ProgramTableOptions{}, &s[PACKAGE_SLOT_PROGRAM_TABLE].bytes));
    return writer;
}
