// Desktop integration: the menu entry and the AppStream metainfo pass their validators, `cmake --install` puts
// them, the program and its icon where desktops look for them, and the package's file type installed with them
// makes desktops know a .dkv file and offer the tool to open it.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const fs::path kDesktop = fs::path(TORVANE_SOURCE_DIR) / "desktop";

// Installs the build under root as a package would (prefix /usr); the result of `cmake --install`.
ProgramRun installInto(const fs::path &root) {
    return ProgramRun_run(
        "env", "DESTDIR='" + root.string() + "' '" CMAKE_COMMAND "' --install '" TORVANE_BINARY_DIR "' --prefix /usr",
        root);
}

// The value of key in the desktop entry text, "" when it has none.
std::string entryValue(const std::string &entry, const std::string &key) {
    const size_t at = entry.find("\n" + key + "=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + key.size() + 2;
    return entry.substr(begin, entry.find('\n', begin) - begin);
}

}  // namespace

TEST(DesktopFiles, PassTheirValidators) {
    struct Case {
        const char *tool;       // empty: not installed on this machine
        const char *arguments;  // before the file
        const char *file;
    };
    const Case cases[] = {
        {DESKTOP_FILE_VALIDATE, "", "org.torvane.Torvane.desktop"},
        {APPSTREAMCLI, "validate --no-net --explain", "org.torvane.Torvane.metainfo.xml"},
    };
    const fs::path folder = ScratchFolder_make("desktop-validate");
    ASSERT_FALSE(folder.empty());
    int validated = 0;
    for (const Case &c : cases) {
        if (c.tool[0] == '\0') {
            continue;
        }
        SCOPED_TRACE(c.file);
        const ProgramRun run = ProgramRun_run(
            c.tool, std::string(c.arguments) + " '" + (kDesktop / c.file).string() + "'", folder);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        ++validated;
    }
    fs::remove_all(folder);
    if (validated == 0) {
        GTEST_SKIP() << "neither desktop-file-validate nor appstreamcli is installed";
    }
}

TEST(DesktopFiles, InstalledWhereDesktopsLook) {
    const fs::path root = ScratchFolder_make("desktop-install");
    ASSERT_FALSE(root.empty());
    const ProgramRun run = installInto(root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char *installed : {"usr/bin/torvane", "usr/share/applications/org.torvane.Torvane.desktop",
                                  "usr/share/metainfo/org.torvane.Torvane.metainfo.xml"}) {
        EXPECT_TRUE(fs::is_regular_file(root / installed)) << installed;
    }
    const std::string metainfo = ProgramRun_readText(root / "usr/share/metainfo/org.torvane.Torvane.metainfo.xml");
    EXPECT_NE(metainfo.find("<modalias>usb:v0416pB500d*</modalias>"), std::string::npos);
    // A Chinese desktop shows the entry in Chinese.
    const std::string entry = ProgramRun_readText(root / "usr/share/applications/org.torvane.Torvane.desktop");
    for (const char *key : {"\nName[zh_CN]=", "\nComment[zh_CN]=", "\nKeywords[zh_CN]="}) {
        EXPECT_NE(entry.find(key), std::string::npos) << key;
    }
    for (const char *element : {"<name xml:lang=\"zh-CN\">", "<summary xml:lang=\"zh-CN\">"}) {
        EXPECT_NE(metainfo.find(element), std::string::npos) << element;
    }
    fs::remove_all(root);
}

// The file type of a .dkv package: the shared MIME database built from the installed file knows it by its name (in
// any case), with its comment in English and Chinese and the tool's icon; the menu entry names the same type and
// takes the file, and the desktop's type-to-program cache built from it offers the tool for that type.
TEST(DesktopFiles, PackagesAreKnownAndOpenWithTheTool) {
    const fs::path root = ScratchFolder_make("desktop-mime");
    ASSERT_FALSE(root.empty());
    const ProgramRun run = installInto(root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path share = root / "usr/share";
    const fs::path source = share / "mime/packages/org.torvane.Torvane.xml";
    ASSERT_TRUE(fs::is_regular_file(source));
    const std::string xml = ProgramRun_readText(source);
    const std::string typeAttribute = "<mime-type type=\"";
    const size_t at = xml.find(typeAttribute);
    ASSERT_NE(at, std::string::npos) << xml;
    const size_t begin = at + typeAttribute.size();
    const std::string type = xml.substr(begin, xml.find('"', begin) - begin);
    EXPECT_EQ(type, "application/x-torvane-dkv");
    // No rule on the content: the package's header is at its end, so its name is all that tells it.
    EXPECT_EQ(xml.find("<magic"), std::string::npos);

    const std::string entry = ProgramRun_readText(share / "applications/org.torvane.Torvane.desktop");
    EXPECT_EQ(entryValue(entry, "MimeType"), type + ";");
    EXPECT_EQ(entryValue(entry, "Exec"), "torvane %f");

    if (UPDATE_MIME_DATABASE[0] != '\0') {
        const ProgramRun built = ProgramRun_run(UPDATE_MIME_DATABASE, "'" + (share / "mime").string() + "'", root);
        ASSERT_EQ(built.exitCode, 0) << built.err;
        EXPECT_EQ(built.err.find((share / "mime/packages").string()), std::string::npos) << built.err;
        const std::string globs = ProgramRun_readText(share / "mime/globs2");
        EXPECT_NE(globs.find(":" + type + ":*.dkv\n"), std::string::npos) << globs;
        EXPECT_EQ(ProgramRun_readText(share / "mime/icons"), type + ":org.torvane.Torvane\n");
        const std::string details = ProgramRun_readText(share / "mime" / (type + ".xml"));
        for (const char *comment : {"<comment>Torvane database package</comment>",
                                    "<comment xml:lang=\"zh_CN\">Torvane 数据库升级包</comment>"}) {
            EXPECT_NE(details.find(comment), std::string::npos) << details;
        }
    }
    if (UPDATE_DESKTOP_DATABASE[0] != '\0') {
        const ProgramRun built = ProgramRun_run(UPDATE_DESKTOP_DATABASE, "'" + (share / "applications").string() + "'",
                                                root);
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const std::string cache = ProgramRun_readText(share / "applications/mimeinfo.cache");
        EXPECT_NE(cache.find("\n" + type + "=org.torvane.Torvane.desktop;\n"), std::string::npos) << cache;
    }
    fs::remove_all(root);
}
