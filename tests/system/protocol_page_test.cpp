// docs/protocol.md against the code: every constant it quotes as `NAME = value` has that value in the code
// and is declared in the header the page names for it, and nowhere else as a constant; every constant of the
// list below is on the page; the tables of the settings record's forms and of the network settings say what
// the code that reads and writes those records does.
#include "base/Bytes.h"
#include "common_k27/HidTransport.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "common_k27/ReportChannel.h"
#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitDevice.h"
#include "common_k27/UnitRecords.h"
#include "settings/NetworkSettings.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A constant the page quotes: its value in the code (a number, or a text) and the header that declares it.
struct Declared {
    // The identifier as the page quotes it and as the declaration searches look for it; NUMBER
    // fills it by stringizing, so it always spells the same name whose value it takes.
    const char *name;
    // The code's value widened to uint64_t so it compares directly with the page's value parsed by
    // strtoull; text entries leave it 0.
    uint64_t number;
    // A text constant is compared with the page's value including its surrounding double quotes.
    const char *text;  // null for a number
    // Path relative to TORVANE_SOURCE_DIR; the page must name it in backticks, and it is the only
    // file allowed to declare the constant.
    const char *header;
};

// Builds an entry from one identifier, so the table's name and value come from the same symbol and
// cannot drift apart.
#define NUMBER(name, header) \
    { #name, uint64_t(name), nullptr, header }

// Headers that many entries share; each is also matched as a relative path while walking the code
// folders.
constexpr char kReports[] = "common_k27/ReportChannel.h";
constexpr char kTransport[] = "common_k27/HidTransport.h";
constexpr char kMachine[] = "common_k27/KV_Machine.h";
constexpr char kRecords[] = "common_k27/UnitRecords.h";

// Checked in both directions: a constant the page quotes that is missing here fails the test, and
// every entry here must be quoted on the page at least once.
const Declared kDeclared[] = {
    NUMBER(kHidReportSize, kReports),
    NUMBER(kHidPayloadSize, kReports),
    NUMBER(kHidReportTimeoutMs, kReports),
    NUMBER(kUnitVendorId, "common_k27/KV_Usb.h"),
    NUMBER(kUnitProductId, "common_k27/KV_Usb.h"),
    NUMBER(kCommandBlockSize, kTransport),
    NUMBER(kCommandBlockLength, kTransport),
    {"kCommandSignature", 0, kCommandSignature, kTransport},
    NUMBER(kReportFiller, kTransport),
    NUMBER(BLOCK_CODE, kTransport),
    NUMBER(BLOCK_LENGTH, kTransport),
    NUMBER(BLOCK_PARAM1, kTransport),
    NUMBER(BLOCK_PARAM2, kTransport),
    NUMBER(BLOCK_PARAM3, kTransport),
    NUMBER(BLOCK_MODE, kTransport),
    NUMBER(BLOCK_PARAM4, kTransport),
    NUMBER(BLOCK_SIGNATURE, kTransport),
    NUMBER(BLOCK_CHECKSUM, kTransport),
    NUMBER(kHidStatusBootVersion, kTransport),
    NUMBER(kFlashUnit, kTransport),
    NUMBER(kFlashSector, kTransport),
    NUMBER(kFlashFiller, kTransport),
    NUMBER(CMD_ERASE, kTransport),
    NUMBER(CMD_READ, kTransport),
    NUMBER(CMD_WRITE, kTransport),
    NUMBER(CMD_FINISH, kTransport),
    NUMBER(CMD_BOOT_VERSION, kTransport),
    NUMBER(CMD_REJECT, kTransport),
    NUMBER(CMD_FLASH_SIZE, kTransport),
    NUMBER(kFlashSizeBootVersion, kMachine),
    NUMBER(kDefaultFlashSize, kMachine),
    NUMBER(kBootAddress, kMachine),
    NUMBER(kAppFlagAddress, kMachine),
    NUMBER(kAppFlagSize, kMachine),
    NUMBER(kAppAddress, kMachine),
    NUMBER(kSettingsAddressClassic, kMachine),
    NUMBER(kSettingsAddress502, kMachine),
    NUMBER(kMainSettingAddressClassic, kMachine),
    NUMBER(kMainSettingAddress502, kMachine),
    NUMBER(kMainSettingAreaSize, kMachine),
    NUMBER(kExtendedAddressClassic, kMachine),
    NUMBER(kExtendedAddress502, kMachine),
    NUMBER(kClientAddressClassic, kMachine),
    NUMBER(kClientAddress502, kMachine),
    NUMBER(kDataBaseClassic, kMachine),
    NUMBER(kDataBase502, kMachine),
    NUMBER(kFixedRadarMuteAddress, kMachine),
    NUMBER(kFixedRadarMuteSize, kMachine),
    NUMBER(kFixedVoiceAddress, kMachine),
    NUMBER(kFixedVoiceSize, kMachine),
    NUMBER(kFixedGpsAddress, kMachine),
    NUMBER(kFixedGpsSize, kMachine),
    NUMBER(kRecordMarker, "base/Bytes.h"),
    NUMBER(kMainSettingBlockSize, kRecords),
    NUMBER(kStoredMainSettingSize, kRecords),
    NUMBER(kMainSettingMarkerOffset, kRecords),
    NUMBER(kExtendedBlockSize, kRecords),
    NUMBER(kExtendedMarkerOffset, kRecords),
    NUMBER(MAIN_SETTING_VERSION, kRecords),
    NUMBER(MAIN_SETTING_BOARD_NAME, kRecords),
    NUMBER(MAIN_SETTING_PROGRAM_VERSION, kRecords),
    NUMBER(MAIN_SETTING_SETTINGS_LEVEL, kRecords),
    NUMBER(MAIN_SETTING_FLASH_SIZE, kRecords),
    NUMBER(MAIN_SETTING_SERVER_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_SERVER_SIZE, kRecords),
    NUMBER(MAIN_SETTING_UPDATE_TOOL_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_UPDATE_TOOL_SIZE, kRecords),
    NUMBER(MAIN_SETTING_VOICE_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_VOICE_SIZE, kRecords),
    NUMBER(MAIN_SETTING_RADAR_MUTE_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_RADAR_MUTE_SIZE, kRecords),
    NUMBER(MAIN_SETTING_GPS_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_GPS_SIZE, kRecords),
    NUMBER(MAIN_SETTING_DATA_BASE, kRecords),
    NUMBER(MAIN_SETTING_LEADING_SIZE, kRecords),
    NUMBER(MAIN_SETTING_USED_END, kRecords),
    NUMBER(MAIN_SETTING_TRACK_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_TRACK_SIZE, kRecords),
    NUMBER(MAIN_SETTING_OLED_ADDRESS, kRecords),
    NUMBER(MAIN_SETTING_OLED_SIZE, kRecords),
    NUMBER(MAIN_SETTING_MARKER, kRecords),
    NUMBER(MAIN_SETTING_UPDATE_TOOL_PRESENT, kRecords),
    NUMBER(MAIN_SETTING_VOICE_VARIANT, kRecords),
    NUMBER(MAIN_SETTING_ALT_GPS, kRecords),
    NUMBER(MAIN_SETTING_ALT_VOICE_FAMILY, kRecords),
    NUMBER(kClientRecordSize, "common_k27/UnitDevice.h"),
    NUMBER(kSettingsRecordSize, "common_k27/SettingsRecord.h"),
    NUMBER(kSettingsBodyOffset, "common_k27/SettingsRecord.h"),
};

#undef NUMBER

// The folders of the code, where a constant of the page may be declared only once.
const char *const kCodeFolders[] = {"base", "package",  "online", "common_k27", "settings",
                                    "sim",  "platform", "job",    "app",        "tools"};

// Read once into a function-local static, so every caller shares one string; the regex walk needs
// begin() and end() from the same object, which this guarantees.
const std::string &page() {
    static const std::string text = ProgramRun_readText(fs::path(TORVANE_SOURCE_DIR) / "docs" / "protocol.md");
    return text;
}

// The rows of the page's table whose header row begins with head: their cells, trimmed.
std::vector<std::vector<std::string>> tableRows(const std::string &head) {
    std::istringstream lines(page());
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        // A row starting with head opens the table, and the line after it (the separator row) is
        // read and dropped so it never becomes a row.
        if (line.starts_with(head)) {
            inTable = true;
            std::getline(lines, line);  // the separator row
            continue;
        }
        // Lines before the header row are skipped.
        if (!inTable) {
            continue;
        }
        // The first line not starting with a pipe ends the table, so only the first table with
        // this head is read; if head never appears, no rows come back.
        if (!line.starts_with("|")) {
            break;
        }
        std::vector<std::string> cells;
        // Dropping the leading pipe makes each getline yield one cell; a trailing pipe adds no
        // empty cell, because getline fails at the end with nothing read. So "| 3 | 4 |" gives two
        // cells.
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) {
            // Only spaces are trimmed; a cell of spaces alone becomes "".
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// A cell's number; -1 for "—" (no such setting).
int64_t cellNumber(const std::string &cell) {
    // The dash is compared as the whole cell's text.
    if (cell == "—") {
        return -1;
    }
    char *end = nullptr;
    // Base 0 reads "0x1C" as hex and other plain digits as decimal; trailing text records a
    // failure but the parsed prefix is still returned and the test goes on.
    const long long value = std::strtoll(cell.c_str(), &end, 0);
    EXPECT_EQ(*end, '\0') << cell;
    return value;
}

// Page to table, table to code, then every code file against the table, so each quoted constant
// has one value and one home.
TEST(ProtocolPage, EveryQuotedConstantIsTheCodesAndDeclaredOnceInItsHeader) {
    ASSERT_FALSE(page().empty());
    std::map<std::string, const Declared *> declared;
    for (const Declared &d : kDeclared) {
        declared[d.name] = &d;
    }
    // Counts how often each name is quoted; the operator[] lookup in the second loop reads a name
    // never quoted as 0.
    std::map<std::string, int> quoted;
    // Matches a backticked `NAME = value` whose value starts with a digit or a double quote and
    // runs to the closing backtick; `NAME = other` with a letter is not matched.
    const std::regex quote("`([A-Za-z_][A-Za-z0-9_]*) = ([0-9\"][^`]*)`");
    for (auto it = std::sregex_iterator(page().begin(), page().end(), quote); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        const std::string value = (*it)[2];
        ++quoted[name];
        const auto known = declared.find(name);
        if (known == declared.end()) {
            ADD_FAILURE() << "the page quotes " << name << ", which this test does not know";
            continue;
        }
        const Declared &d = *known->second;
        // Text constants keep their quotes on the page; numbers are parsed below.
        if (d.text != nullptr) {
            EXPECT_EQ(value, "\"" + std::string(d.text) + "\"") << name;
        } else {
            char *end = nullptr;
            // For example "0x40" parses to 64; the whole value must be consumed or the quote
            // fails.
            const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
            EXPECT_EQ(*end, '\0') << name << " = " << value;
            EXPECT_EQ(number, d.number) << name << " = " << value;
        }
    }
    // The reverse direction: each entry must be quoted, its header named on the page, and its
    // declaration found in that header.
    for (const Declared &d : kDeclared) {
        EXPECT_GT(quoted[d.name], 0) << d.name << " is not on the page";
        EXPECT_NE(page().find(std::string("`") + d.header + "`"), std::string::npos)
            << "the page does not name " << d.header;
        // The name as a whole word, an optional [] for arrays, then a single = (so a comparison
        // such as `name ==` does not count); enum members with a value match too.
        const std::regex declaration("\\b" + std::string(d.name) + "\\s*(\\[\\])?\\s*=[^=]");
        EXPECT_TRUE(std::regex_search(ProgramRun_readText(fs::path(TORVANE_SOURCE_DIR) / d.header), declaration))
            << d.name << " is not declared in " << d.header;
    }
    // No other file of the code declares a constant of the page again.
    for (const char *folder : kCodeFolders) {
        // Each listed folder must exist under the source tree, or the directory iterator throws
        // and the test errors out.
        for (const auto &entry : fs::recursive_directory_iterator(fs::path(TORVANE_SOURCE_DIR) / folder)) {
            const std::string file = entry.path().string();
            if (!entry.is_regular_file() || !(file.ends_with(".h") || file.ends_with(".cpp"))) {
                continue;
            }
            const std::string text = ProgramRun_readText(entry.path());
            // Relative to the source root, so it compares equal to the header paths in kDeclared.
            const std::string relative = fs::relative(entry.path(), TORVANE_SOURCE_DIR).string();
            for (const Declared &d : kDeclared) {
                // The declaring header is exempt; the plain substring search skips files that
                // never mention the name before running the slower regex.
                if (relative == d.header || text.find(d.name) == std::string::npos) {
                    continue;
                }
                // Only constexpr declarations count here: no semicolon, = or ( may come between
                // constexpr and the name, so uses inside expressions or parameter lists are not
                // taken for declarations.
                const std::regex again("constexpr[^;=(]*\\b" + std::string(d.name) + "\\s*(\\[\\])?\\s*=");
                if (std::regex_search(text, again)) {
                    ADD_FAILURE() << relative << " declares " << d.name << " again (its header is " << d.header << ")";
                }
            }
        }
    }
}

// The table of the settings record's forms, against the record code: a value put at each offset the table
// names is the one the code reads, and the checksum lengths and marker places are the code's.
TEST(ProtocolPage, TheFormsOfTheSettingsRecordAreWhereTheCodeKeepsThem) {
    // Five form rows of nine cells each, in this order: form, checksum length, marker offset,
    // identity offset, flag byte, time zone byte, daytime hour byte, nighttime hour byte, radar
    // type byte.
    const auto rows = tableRows("| form |");
    ASSERT_EQ(rows.size(), 5u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 9u);
        const int32_t form = int32_t(cellNumber(row[0]));
        SCOPED_TRACE("form " + row[0]);
        EXPECT_EQ(int64_t(SettingsRecord_checksumLength(form)), cellNumber(row[1]));
        // A dash in the marker column (-1) is raised to 0, the offset the code gives for a form
        // without a marker.
        EXPECT_EQ(int64_t(SettingsRecord_markerOffset(form)), std::max<int64_t>(cellNumber(row[2]), 0));

        SettingsRecord record{};
        uint32_t board = 0;
        uint32_t version = 0;
        // The identity is the board as a u32 at this offset and the version as a u32 four bytes
        // later; a dash means the form has none and the code must refuse.
        const int64_t identity = cellNumber(row[3]);
        if (identity < 0) {
            EXPECT_FALSE(SettingsRecord_identity(&record, form, &board, &version));
        } else {
            Bytes_writeU32(record.bytes, kSettingsRecordSize, size_t(identity), 0x41373242);
            Bytes_writeU32(record.bytes, kSettingsRecordSize, size_t(identity) + 4, 20261201);
            EXPECT_TRUE(SettingsRecord_identity(&record, form, &board, &version));
            EXPECT_EQ(board, 0x41373242u);
            EXPECT_EQ(version, 20261201u);
        }

        // Cleared so the identity bytes cannot change the readings below; from here on the same
        // record collects each cell's value.
        record = SettingsRecord{};
        // 0x20 must read as the twelve-hour flag and 0x40 as frequency display; 0x40 alone must
        // clear twelve-hour, so the two flags are separate bits of one byte.
        record.bytes[cellNumber(row[4])] = 0x20;
        EXPECT_EQ(SettingsRecord_flag(&record, form, SETTINGS_FLAG_TWELVE_HOUR), 1);
        record.bytes[cellNumber(row[4])] = 0x40;
        EXPECT_EQ(SettingsRecord_flag(&record, form, SETTINGS_FLAG_FREQUENCY_DISPLAY), 1);
        EXPECT_EQ(SettingsRecord_flag(&record, form, SETTINGS_FLAG_TWELVE_HOUR), 0);

        int32_t zone = 0;
        record.bytes[cellNumber(row[5])] = 5;
        EXPECT_TRUE(SettingsRecord_timeZone(&record, form, &zone));
        EXPECT_EQ(zone, 5);

        int32_t hour = 0;
        // If the table gave both hours the same byte, 19 would overwrite 7 and the daytime check
        // would fail.
        record.bytes[cellNumber(row[6])] = 7;
        record.bytes[cellNumber(row[7])] = 19;
        EXPECT_TRUE(SettingsRecord_screenHour(&record, form, SCREEN_HOUR_DAYTIME, &hour));
        EXPECT_EQ(hour, 7);
        EXPECT_TRUE(SettingsRecord_screenHour(&record, form, SCREEN_HOUR_NIGHTTIME, &hour));
        EXPECT_EQ(hour, 19);

        int32_t type = 0;
        const int64_t radar = cellNumber(row[8]);
        // A dash means the form has no radar type and the code must report none.
        if (radar < 0) {
            EXPECT_FALSE(SettingsRecord_radarType(&record, form, &type));
        } else {
            record.bytes[radar] = 3;
            EXPECT_TRUE(SettingsRecord_radarType(&record, form, &type));
            EXPECT_EQ(type, 3);
        }
    }
}

// The table of the network settings, against the code that stores them: each text lands at the offset the
// table names, fills its field but for its terminating zero, and the port of the extended block is a u32.
TEST(ProtocolPage, TheNetworkSettingsAreWhereTheCodeStoresThem) {
    // Five rows of three cells: setting name, its place in a form 3 settings record, and its place
    // in the extended block.
    const auto rows = tableRows("| network setting |");
    ASSERT_EQ(rows.size(), 5u);
    const std::map<std::string, NetworkField> fields = {{"APN", NETWORK_APN},
                                                        {"user", NETWORK_USER},
                                                        {"password", NETWORK_PASSWORD},
                                                        {"server", NETWORK_SERVER},
                                                        {"port", NETWORK_PORT}};
    // Each field filled to its limit with a letter of its own; the port as digits.
    const auto texts = [](int32_t form, std::vector<std::string> *held) {
        // The returned NetworkTexts points into held's strings, so held must outlive it; the
        // pointers are taken only after every push_back, when no reallocation can move them.
        held->clear();
        // The texts are pushed in field order, which lets the checks below index the held vectors
        // by field.
        for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
            const size_t limit = NetworkSettings_limit(form, NetworkField(field));
            // The port is cut to its limit, e.g. limit 5 gives "80808"; every other field is its
            // own letter repeated to the limit.
            held->push_back(field == NETWORK_PORT ? std::string("808080").substr(0, limit)
                                                  : std::string(limit, char('a' + field)));
        }
        return NetworkTexts{(*held)[0].c_str(), (*held)[1].c_str(), (*held)[2].c_str(), (*held)[3].c_str(),
                            (*held)[4].c_str()};
    };
    std::vector<std::string> recordTexts;
    std::vector<std::string> blockTexts;
    SettingsRecord record{};
    // The record is filled with form 3 limits and the block with form 1 limits; the checks use the
    // same forms.
    const NetworkTexts inRecord = texts(3, &recordTexts);
    ASSERT_EQ(SettingsRecord_storeNetwork(&record, 3, &inRecord), NETWORK_STORED);
    ExtendedBlock block{};
    // The block is given its record marker at the marker offset before the store.
    Bytes_writeU32(block.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    const NetworkTexts inBlock = texts(1, &blockTexts);
    ASSERT_EQ(ExtendedBlock_storeNetwork(&block, &inBlock), NETWORK_STORED);

    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 3u);
        ASSERT_EQ(fields.count(row[0]), 1u) << row[0];
        const NetworkField field = fields.at(row[0]);
        SCOPED_TRACE(row[0]);
        // A place is "offset, width" or "offset, u32" with an optional note in parentheses; "120,
        // 33 (text)" gives offset 120 and width 33.
        const std::regex place("(\\d+), (\\d+|u32)( \\(.*\\))?");
        std::smatch inRecordPlace;
        std::smatch inBlockPlace;
        ASSERT_TRUE(std::regex_match(row[1], inRecordPlace, place)) << row[1];
        ASSERT_TRUE(std::regex_match(row[2], inBlockPlace, place)) << row[2];

        const size_t offset = std::stoul(inRecordPlace[1]);
        const size_t width = std::stoul(inRecordPlace[2]);
        const std::string &text = recordTexts[field];
        // One byte of each field is kept for the terminating zero: width 33 means a 32-character
        // limit and a zero at offset + 32.
        EXPECT_EQ(NetworkSettings_limit(3, field), width - 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.bytes + offset), text.size()), text);
        EXPECT_EQ(record.bytes[offset + width - 1], 0);

        const size_t blockOffset = std::stoul(inBlockPlace[1]);
        // A u32 port is stored as a number, so it is compared with the digits parsed: "80808" must
        // read back as 80808.
        if (inBlockPlace[2] == "u32") {
            EXPECT_EQ(Bytes_u32(block.bytes, kExtendedBlockSize, blockOffset), uint32_t(std::stoul(blockTexts[field])));
            continue;
        }
        // Text fields of the block follow the same width rule, under the form 1 limits.
        const size_t blockWidth = std::stoul(inBlockPlace[2]);
        EXPECT_EQ(NetworkSettings_limit(1, field), blockWidth - 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.bytes + blockOffset), blockTexts[field].size()),
                  blockTexts[field]);
        EXPECT_EQ(block.bytes[blockOffset + blockWidth - 1], 0);
    }
}

}  // namespace
