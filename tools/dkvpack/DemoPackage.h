// The demo package: a complete database file for the build brand with made-up but well-formed content
// (boot image, program entries for several boards, every voice family and variant, radar mute, both
// gps variants, update tool, oled and province data), the same bytes on every run.
#pragma once

#include "package/PackageWriter.h"

#include <cstdint>

// Date carried by every dated section of the demo package: 2026-11-20 00:00:00.
inline constexpr uint32_t kDemoPackageDate = 1795132800u;

// One program entry of the several-board demo package.
struct DemoBoard {
    char name[5];  // four ASCII characters and a terminator
    uint32_t programVersion;
    uint32_t serverDataSize;
    uint32_t voiceVariant;
    uint32_t layout502;
    uint32_t altVoice;
    uint32_t altGps;
    uint32_t trackSize;
    uint32_t extendedBlock;
    uint32_t oled;
};

inline constexpr int kDemoBoardCount = 4;
extern const DemoBoard kDemoBoards[kDemoBoardCount];

// Provinces of the demo package's province section, in region order.
struct DemoProvince {
    int32_t provinceIndex;  // row of kProvinceTable whose GBK name the region carries
    uint32_t recordCount;
};

inline constexpr int kDemoProvinceCount = 5;
extern const DemoProvince kDemoProvinces[kDemoProvinceCount];

// Stored size of each section slot of the demo package. The program table and province sections are
// built from the tables above and are given as 0 here.
extern const uint32_t kDemoSectionSizes[PACKAGE_SLOT_COUNT];

// Size of each program image of the demo package. The unit's application area runs from 0x9000 to the
// settings record at 0x11000, so a program image holds at most 32 KiB.
inline constexpr uint32_t kDemoProgramSize = 24 * 1024;

// Fills writer with the demo package in the 520-byte form, format version 5, client block "<brand> demo".
// boardName null: the program table holds the kDemoBoards entries; otherwise it holds one entry for
// that board (the settings of kDemoBoards[0]), which a unit takes whatever its own board.
// Returns 1, or 0 when boardName is not four printable ASCII characters or writer is null.
int DemoPackage_fill(PackageWriter *writer, const char *boardName);

// True when name is four printable ASCII characters (no blank), as a board name of the unit.
bool DemoPackage_isBoardName(const char *name);

// Fills a writer as DemoPackage_fill does and writes the file at path: 1 on success, 0 on failure.
int DemoPackage_writeFile(const char *path, const char *boardName);
