// torvane-cli inspect: what a database package holds, as the reader sees it.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliFacts.h"
#include "tools/cli/CliProvinces.h"

#include "base/Bytes.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "package/PackageDatabase.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using nlohmann::ordered_json;

// Filled by CLI11: the package path is required and must name an existing file before the callback
// runs.
struct InspectOptions {
    std::string packagePath;
    bool json = false;
};

// One section as inspect names it: its size and, for sections that carry one, its date.
struct SectionView {
    // The key this section has in the sections object and in the printed list.
    const char *name;
    // Zero marks a section the package does not have; the text form prints it as absent.
    uint32_t size;
    const CalendarRecord *date;  // null: the section has no date
};

// The section's date ("yyyymmdd", by the rule the window's title follows), or null for an absent section,
// one too short to hold its date, or an erased date word.
ordered_json dateFact(const SectionView &section) {
    // Starting empty means a section without a date word, or of size zero, comes out as JSON null
    // without formatting anything.
    char text[16] = "";
    if (section.date != nullptr && section.size != 0) {
        UnitDate_text(*section.date, text, sizeof text);
    }
    return text[0] != '\0' ? ordered_json(text) : ordered_json(nullptr);
}

// Sections in the order the reader loads them.
std::vector<SectionView> sectionViews(const PackageDatabase &db) {
    // For a section whose size and date both come from its own PackageSection.
    auto plain = [](const char *name, const PackageSection &section) {
        return SectionView{name, section.size, &section.date};
    };
    // This order becomes the order of the sections object and of the printed list, since
    // ordered_json keeps insertion order. Three sections (boot, programTable, updateTool) carry no
    // date, and provinceGps takes its size and date from db.province.
    return {
        {"boot", db.boot.size, nullptr},
        {"programTable", db.programTable.size, nullptr},
        plain("radarMute", db.radarMute),
        plain("gpsMain", db.gpsMain),
        plain("voiceStd0", db.voiceStd0),
        plain("voiceStd1", db.voiceStd1),
        {"updateTool", db.updateTool.size, nullptr},
        plain("oled", db.oled),
        {"provinceGps", db.province.size, &db.province.date},
        plain("voiceProv0", db.voiceProv0),
        plain("voiceProv1", db.voiceProv1),
        plain("voiceAlt0", db.voiceAlt0),
        plain("voiceAlt1", db.voiceAlt1),
        plain("gpsAlt", db.gpsAlt),
    };
}

// The board id as its four characters; bytes outside printable ASCII show as "?".
std::string boardText(uint32_t boardId) {
    uint8_t bytes[4];
    // The id is laid into four bytes by Bytes_writeU32, so the characters appear in that
    // function's byte order.
    Bytes_writeU32(bytes, sizeof bytes, 0, boardId);
    std::string text;
    for (uint8_t byte : bytes) {
        // Only 0x20 to 0x7E are kept: a byte 0x41 shows as "A", while 0x00 or 0x80 shows as "?".
        text += byte >= 0x20 && byte < 0x7F ? char(byte) : '?';
    }
    return text;
}

// The package's texts (client, province names) are shown with their control characters escaped, in the text
// and in the JSON form alike.
ordered_json describe(const PackageDatabase &db) {
    ordered_json out;
    out["headerForm"] = db.headerForm;
    out["formatVersion"] = db.formatVersion;
    // The client field is a fixed-size array of GBK bytes; its full size is passed and
    // ShownText_fromGbk turns it into shown text.
    out["client"] = ShownText_fromGbk(reinterpret_cast<const char *>(db.client), sizeof db.client);
    out["sections"] = ordered_json::object();
    for (const SectionView &section : sectionViews(db)) {
        out["sections"][section.name] = {{"size", section.size}, {"date", dateFact(section)}};
    }
    out["programs"] = ordered_json::array();
    // One JSON object per entry, for the first entryCount entries of the program table.
    for (uint32_t i = 0; i < db.programTable.entryCount; ++i) {
        const ProgramEntry &entry = db.programTable.entries[i];
        out["programs"].push_back({
            {"board", boardText(entry.boardId)},
            {"size", entry.payloadSize},
            {"serverSize", entry.serverDataSize},
            {"voiceVariant", entry.voiceVariant},
            {"version", entry.programVersion},
            {"layout502", entry.layout502},
            {"altVoice", entry.altVoice},
            {"altGps", entry.altGps},
            {"fixedLayout", entry.fixedLayout},
            {"trackSize", entry.trackSize},
            {"extBlock", entry.extendedBlock},
            {"oled", entry.oled},
        });
    }
    // Each province with the number --provinces takes for it (null for a region no province is).
    out["provinces"] = ordered_json::array();
    for (const CliProvince &province : CliProvinces_ofPackage(db)) {
        // A negative number marks a region that is not a province; its number and Latin name both
        // become null, while its name and record count are kept.
        const bool numbered = province.number >= 0;
        out["provinces"].push_back({{"number", numbered ? ordered_json(province.number) : ordered_json(nullptr)},
                                    {"name", province.name},
                                    {"latinName", numbered ? ordered_json(province.latinName) : ordered_json(nullptr)},
                                    {"records", province.records}});
    }
    return out;
}

// Prints from the JSON that describe built rather than from the package, so the text and JSON
// forms show the same values. The keys and types read here must match describe, since get throws
// on a mismatched type.
void printText(const ordered_json &facts, const std::string &path) {
    printf("Package         %s\n", ShownText_escaped(path).c_str());
    printf("Header form     %d bytes\n", facts["headerForm"].get<int>());
    printf("Format version  %u\n", facts["formatVersion"].get<unsigned>());
    printf("Client          %s\n", facts["client"].get<std::string>().c_str());
    printf("Sections:\n");
    for (const auto &[name, section] : facts["sections"].items()) {
        const uint32_t size = section["size"].get<uint32_t>();
        const std::string date = section["date"].is_null() ? "" : section["date"].get<std::string>();
        // An absent section shows no size or date; a present one shows its date only when it has
        // one.
        if (size == 0) {
            printf("  %-13s absent\n", name.c_str());
        } else if (date.empty()) {
            printf("  %-13s %10u bytes\n", name.c_str(), size);
        } else {
            printf("  %-13s %10u bytes  date %s\n", name.c_str(), size, date.c_str());
        }
    }
    printf("Programs: %zu\n", facts["programs"].size());
    for (const auto &program : facts["programs"]) {
        printf(
            "  %s  size %u  server size %u  voice variant %d  version %u  502 layout %d  alt voice %d  "
            "alt gps %d  fixed layout %d  track size %u  ext block %d  oled %d\n",
            program["board"].get<std::string>().c_str(), program["size"].get<uint32_t>(),
            program["serverSize"].get<uint32_t>(), program["voiceVariant"].get<int>(),
            program["version"].get<uint32_t>(), program["layout502"].get<int>(), program["altVoice"].get<int>(),
            program["altGps"].get<int>(), program["fixedLayout"].get<int>(), program["trackSize"].get<uint32_t>(),
            program["extBlock"].get<int>(), program["oled"].get<int>());
    }
    printf("Provinces: %zu\n", facts["provinces"].size());
    for (const auto &province : facts["provinces"]) {
        // A region without a number shows "-" in the two-character number column, and no Latin
        // name in parentheses.
        const std::string number = province["number"].is_null() ? "-" : std::to_string(province["number"].get<int>());
        const std::string latin = province["latinName"].is_null()
                                      ? ""
                                      : " (" + province["latinName"].get<std::string>() + ")";
        printf("  %2s  %s%s  %u records\n", number.c_str(), province["name"].get<std::string>().c_str(), latin.c_str(),
               province["records"].get<uint32_t>());
    }
}

int runInspect(const InspectOptions &options) {
    // Null when the file cannot be read or has no valid header; otherwise the caller owns the
    // database until PackageDatabase_free.
    PackageDatabase *db = PackageDatabase_load(options.packagePath.c_str());
    if (db == nullptr) {
        fprintf(stderr, "torvane-cli: %s is not a database package (it cannot be read or has no valid header)\n",
                ShownText_escaped(options.packagePath).c_str());
        return 1;
    }
    // Every fact is copied into JSON before the database is freed, so printing never touches the
    // freed database.
    const ordered_json facts = describe(*db);
    PackageDatabase_free(db);
    if (options.json) {
        fputs(CliFacts_json(facts).c_str(), stdout);
    } else {
        printText(facts, options.packagePath);
    }
    return 0;
}

}  // namespace

void CliInspect_register(CLI::App &app, CliContext &context) {
    auto options = std::make_shared<InspectOptions>();
    CLI::App *command = app.add_subcommand("inspect", "Show the header, sections, programs and provinces of a package");
    // CLI11 rejects a missing argument or a path that is not an existing file before runInspect is
    // reached.
    command->add_option("PACKAGE", options->packagePath, "Database package (.dkv)")
        ->required()
        ->check(CLI::ExistingFile);
    command->add_flag("--json", options->json, "Print the facts as JSON");
    // Only the exit code goes into the context; this command opens no unit.
    command->callback([options, &context] { context.exitCode = runInspect(*options); });
}
