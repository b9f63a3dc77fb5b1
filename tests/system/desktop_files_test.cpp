// Desktop integration: the menu entry and the AppStream metainfo pass their validators, and
// `cmake --install` puts them, the program and its icon where desktops look for them.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const fs::path kDesktop = fs::path(TORVANE_SOURCE_DIR) / "desktop";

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
    const ProgramRun run = ProgramRun_run(
        "env", "DESTDIR='" + root.string() + "' '" CMAKE_COMMAND "' --install '" TORVANE_BINARY_DIR "' --prefix /usr",
        root);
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
