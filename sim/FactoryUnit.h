// A unit as it leaves the factory: its client record names the brand it is made for, its settings record
// holds the factory settings of one form, its main-setting block names the board and program and points
// at no data areas (the data areas are blank), and with network settings its extended block (or, in
// form 3, its settings record) carries the factory's network texts. The records are made here; writing
// them into a unit is the caller's job, through the same writers an update uses.
#pragma once

#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Board and program version of a factory unit: the board the demo package carries first.
inline constexpr char kFactoryBoard[] = "K27A";
inline constexpr uint32_t kFactoryProgramVersion = 20261101;
// Settings forms a factory unit can have.
inline constexpr int32_t kFactoryFormLowest = 1;
inline constexpr int32_t kFactoryFormHighest = 5;
// Network texts of a factory unit with network settings (the first row of the carrier table's kind).
inline constexpr char kFactoryApn[] = "internet";
inline constexpr char kFactoryServer[] = "gps.example.net";
inline constexpr char kFactoryPort[] = "9000";

struct FactoryUnit {
    MainSettingBlock mainSetting;  // marker, board, program version, flash size; every area size 0
    ExtendedBlock extended;        // with its marker and the network texts only when network is set
    bool hasExtended;
    SettingsRecord settings;  // of the chosen form, its checksum stored
    uint8_t client[256];      // the brand's GBK bytes, then zero bytes
};

// Fills *unit for a flash of flashSize bytes, settings form (1..5), the brand's GBK bytes (1..255 bytes, no
// zero byte) and with network texts when network is set. False (unit undefined) for a form outside 1..5
// or a brand that is empty, too long or holds a zero byte.
bool FactoryUnit_make(uint32_t flashSize, int32_t form, const std::string &brandGbk, bool network, FactoryUnit *unit);
