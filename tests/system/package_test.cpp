// The Debian package: built with CPack from this build, unpacked into a temporary root with dpkg, and
// checked for the files where a Debian system looks for them, its control data and maintainer scripts,
// the programs running from the unpacked tree, and lintian's verdict when lintian is installed.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool hasCommand(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasCommand("dpkg-deb")) {
            GTEST_SKIP() << "dpkg-deb is not installed";
        }
        folder_ = ScratchFolder_make("package");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }

    ProgramRun run(const std::string &program, const std::string &arguments) {
        return ProgramRun_run(program, arguments, folder_);
    }

    fs::path folder_;
};

TEST_F(PackageTest, InstallsFilesWhereTheSystemLooksForThem) {
    const fs::path out = folder_ / "out";
    const ProgramRun packed = run(TORVANE_CPACK_PATH, "-G DEB --config '" + std::string(TORVANE_BINARY_DIR) +
                                                          "/CPackConfig.cmake' -B '" + out.string() + "'");
    ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
    fs::path deb;
    for (const auto &entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << packed.out;

    const fs::path root = folder_ / "root";
    ASSERT_EQ(run("dpkg-deb", "-x '" + deb.string() + "' '" + root.string() + "'").exitCode, 0);
    struct Expected {
        const char *path;
        mode_t mode;
    };
    const Expected files[] = {
        {"usr/bin/torvane", 0755},
        {"usr/bin/torvane-cli", 0755},
        {"usr/bin/dkvpack", 0755},
        {"usr/lib/udev/rules.d/70-torvane.rules", 0644},
        {"usr/share/applications/org.torvane.Torvane.desktop", 0644},
        {"usr/share/metainfo/org.torvane.Torvane.metainfo.xml", 0644},
        {"usr/share/mime/packages/org.torvane.Torvane.xml", 0644},
        {"usr/share/man/man1/torvane.1.gz", 0644},
        {"usr/share/man/man1/torvane-cli.1.gz", 0644},
        {"usr/share/man/man1/dkvpack.1.gz", 0644},
        {"usr/share/bash-completion/completions/torvane-cli", 0644},
        {"usr/share/bash-completion/completions/dkvpack", 0644},
        {"usr/share/doc/torvane/copyright", 0644},
        {"usr/share/doc/torvane/changelog.gz", 0644},
        {"usr/share/doc/torvane/user-guide.md", 0644},
    };
    for (const Expected &file : files) {
        struct stat st;
        ASSERT_EQ(lstat((root / file.path).c_str(), &st), 0) << file.path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file.path;
        EXPECT_EQ(st.st_mode & 07777, file.mode) << file.path;
    }
    // The window's icon in the hicolor theme, under the name the menu entry gives, at every size drawn.
    const fs::path icons = root / "usr/share/icons/hicolor";
    std::vector<std::string> sizes;
    for (const auto &entry : fs::directory_iterator(fs::path(TORVANE_SOURCE_DIR) / "res/icons/hicolor")) {
        sizes.push_back(entry.path().filename().string());
    }
    ASSERT_FALSE(sizes.empty());
    for (const std::string &size : sizes) {
        const fs::path icon = icons / size / "apps" / "org.torvane.Torvane.png";
        EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    }
    const std::string entry = ProgramRun_readText(root / "usr/share/applications/org.torvane.Torvane.desktop");
    EXPECT_NE(entry.find("\nIcon=org.torvane.Torvane\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=torvane"), std::string::npos) << entry;
    // Docks match the window to this entry by the window class the window announces (the desktop file id).
    EXPECT_NE(entry.find("\nStartupWMClass=org.torvane.Torvane\n"), std::string::npos) << entry;
    // The packaged menu entry and metainfo pass their validators, where installed.
    struct Validator {
        const char *tool;
        const char *arguments;
        const char *file;
    };
    const Validator validators[] = {
        {"desktop-file-validate", "", "usr/share/applications/org.torvane.Torvane.desktop"},
        {"appstreamcli", "validate --no-net --explain", "usr/share/metainfo/org.torvane.Torvane.metainfo.xml"},
    };
    for (const Validator &v : validators) {
        if (hasCommand(v.tool)) {
            const ProgramRun valid = run(v.tool, std::string(v.arguments) + " '" + (root / v.file).string() + "'");
            EXPECT_EQ(valid.exitCode, 0) << v.file << valid.out << valid.err;
        }
    }

    // Nothing outside /usr: the rule is a packaged one, not an administrator's file in /etc.
    for (const auto &entry : fs::directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename(), "usr");
    }
    EXPECT_FALSE(fs::exists(root / "usr" / "local"));

    // The unpacked programs run (stripped, with the libraries the control file asks for).
    const ProgramRun version = run((root / "usr/bin/torvane-cli").string(), "--version");
    EXPECT_EQ(version.out, "torvane-cli " + std::string(TORVANE_VERSION) + "\n");
    EXPECT_EQ(run((root / "usr/bin/dkvpack").string(), "--version").out,
              "dkvpack " + std::string(TORVANE_VERSION) + "\n");

    const ProgramRun control = run("dpkg-deb", "-f '" + deb.string() + "' Package Version Depends Recommends");
    EXPECT_NE(control.out.find("Package: torvane\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Version: " + std::string(TORVANE_VERSION)), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("libc6"), std::string::npos) << "shared library dependencies: " << control.out;
    // udev for the rule, and a CJK font: without one every Chinese text of the window is drawn as boxes.
    EXPECT_NE(control.out.find("Recommends: udev, fonts-noto-cjk | fonts-wqy-microhei\n"), std::string::npos)
        << control.out;

    const fs::path scripts = folder_ / "control";
    ASSERT_EQ(run("dpkg-deb", "-e '" + deb.string() + "' '" + scripts.string() + "'").exitCode, 0);
    for (const char *script : {"postinst", "postrm"}) {
        struct stat st;
        ASSERT_EQ(stat((scripts / script).c_str(), &st), 0) << script;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << script;
        EXPECT_NE(ProgramRun_readText(scripts / script).find("udevadm control --reload-rules"), std::string::npos);
        EXPECT_EQ(run("sh", "-n '" + (scripts / script).string() + "'").exitCode, 0) << script;
    }

    if (!hasCommand("lintian")) {
        return;
    }
    const ProgramRun lint = run("lintian", "--fail-on error '" + deb.string() + "'");
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
}

}  // namespace
