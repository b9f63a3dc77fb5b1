// Fuzz target: a dkvpack manifest of arbitrary bytes, read as dkvpack reads it (DkvManifest_fillFromText), its
// relative file names taken from a private folder that holds a few small section, program and record files.
// The oracle: a manifest that is taken builds a package, and the tool's own reader loads that package.
//
//     manifest_fuzz --make-seeds DIR   writes manifests of every header form and section kind into DIR
//     manifest_fuzz DIR [libFuzzer options]
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "package/PackageDatabase.h"
#include "package/PackageWriter.h"
#include "tools/dkvpack/Manifest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder of the files the manifests name; made once, removed at exit.
std::string gFolder;

void removeFolder() {
    std::error_code ignored;
    fs::remove_all(gFolder, ignored);
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out.flush());
}

bool makeFolder() {
    char folder[] = "/tmp/manifest_fuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return false;
    }
    gFolder = folder;
    std::atexit(removeFolder);
    std::string records;
    for (int i = 0; i < 24; ++i) {
        records += char(i * 7 + 1);
    }
    return writeFile(gFolder + "/gps.bin", std::string(256, '\x5a')) &&
           writeFile(gFolder + "/voice.bin", std::string(64, '\x11')) &&
           writeFile(gFolder + "/prog.bin", std::string(96, '\x30')) && writeFile(gFolder + "/bj.bin", records) &&
           writeFile(gFolder + "/odd.bin", std::string(13, '\x01'));
}

int makeSeeds(const char *folder) {
    const char *const manifests[] = {
        R"({})",
        R"({"headerForm": 520, "formatVersion": 5, "client": "TQA fuzz",
            "sections": {"gpsMain": {"plainFile": "gps.bin"}, "voiceStd0": {"file": "voice.bin"}},
            "programs": [{"board": "K27A", "plainPayloadFile": "prog.bin", "serverSize": 4096, "version": 7,
                          "layout502": 1, "altVoice": 0, "altGps": 0, "fixedLayout": 0, "trackSize": 0,
                          "extBlock": 1, "oled": 0, "voiceVariant": 1}],
            "provinces": {"date": 1795132800, "regions": [{"name": "北京", "recordsFile": "bj.bin"},
                                                          {"name": "上海", "records": [[1, 2, 3], [4, 5, 6]]}]}})",
        R"({"headerForm": 320, "client": "TQA", "programTableForm": "old",
            "programs": [{"board": "K27B", "payloadFile": "prog.bin"}], "sections": {"radarMute": {"file": "gps.bin"}}})",
        R"({"headerForm": 304, "sections": {"boot": {"file": "voice.bin"}, "gpsMain": {"file": "gps.bin"}}})",
        R"({"sections": {"oled": {"file": "odd.bin"}, "updateTool": {"plainFile": "odd.bin"},
                         "voiceAlt0": {"file": "voice.bin"}, "gpsAlt": {"plainFile": "gps.bin"}}})",
        R"({"provinces": {"regions": [{"name": "", "records": []}]}, "client": "\u5317\u4eac"})",
    };
    int count = 0;
    for (const char *manifest : manifests) {
        if (!writeFile(std::string(folder) + "/seed" + std::to_string(count++) + ".json", manifest)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInput_handleMakeSeeds(*argc, *argv, makeSeeds);
    FuzzCheck(makeFolder(), "the folder of the named files is made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PackageWriter writer;
    std::string error;
    if (!DkvManifest_fillFromText(data, size, gFolder.c_str(), &writer, &error)) {
        FuzzCheck(!error.empty(), "a refused manifest says why");
        return 0;
    }
    std::vector<uint8_t> package;
    if (!PackageWriter_build(&writer, &package)) {
        return 0;
    }
    PackageDatabase *database = PackageDatabase_loadBuffer(package.data(), package.size());
    FuzzCheck(database != nullptr, "the reader loads the package a taken manifest built");
    PackageDatabase_free(database);
    return 0;
}
