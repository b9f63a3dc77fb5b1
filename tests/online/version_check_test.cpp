// The version check: the URL table, the version file formats, and a check against a real HTTP server.
#include "online/ClientTable.h"
#include "online/VersionCheck.h"
#include "platform/CurlHttp.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The main window as the version check sees it: its status line, and its Open and Update buttons set from
// the check's answers as the window sets them; download messages are queued like posted messages.
class FakeWindow : public VersionStatus, public DownloadSink {
public:
    explicit FakeWindow(const fs::path &temp) : tempFolder(temp.string() + "/") {}

    void SetStatusLine(const char *text) override { status.push_back(text); }

    void PostDownloadMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (message == UM_DOWNLOAD_DONE) {
            done.push_back({int32_t(wParam), uint32_t(lParam)});
            changed.notify_all();
        }
    }
    // Starts a check as the window does: Open is off while its download runs.
    void Start(VersionState *state, const std::string &url) {
        VersionFetch fetch;
        fetch.downloader = &downloader;
        fetch.owner = this;
        fetch.tempFolder = tempFolder;
        const bool started = VersionCheck_start(state, fetch, this, url);
        if (!url.empty()) {
            openEnabled = !started;
        }
    }
    // Runs the window's handler for the end of the download, as the window's thread would.
    bool HandleDone(VersionState *state) {
        std::pair<int32_t, uint32_t> result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return !done.empty(); })) {
                return false;
            }
            result = done.front();
        }
        const VersionCheckEnd end = VersionCheck_end(state, &downloader, this, result.first, result.second);
        openEnabled = true;
        if (end == VERSION_CHECK_FOUND && connected) {
            updateEnabled = true;
        }
        return true;
    }

    std::string tempFolder;
    std::vector<std::string> status;
    bool openEnabled = true;
    bool updateEnabled = false;
    bool connected = true;
    CurlHttpSession session{1};
    CHttpDownload downloader{&session};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, uint32_t>> done;
};

class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = ScratchFolder_make("version");
        ASSERT_FALSE(folder.empty());
        path = (folder / "Tmp").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    int Parse(const std::string &content) {
        std::ofstream(path, std::ios::binary) << content;
        return ParseVersionFile(&state, &window, path.c_str());
    }

    fs::path folder;
    std::string path;
    FakeWindow window{fs::temp_directory_path()};
    VersionState state;
};

TEST(VersionUrl, BrandChoosesTheVersionFile) {
    const std::string maker = std::string("http://") + TorvaneConfig::kVersionHost;
    const std::string blank = std::string(kBlankBrand) + "X";
    const std::string dorvani = std::string(ClientTable[kClientRowDorvani]) + " Ltd";
    struct Case {
        std::string brand;
        std::string url;
    } cases[] = {
        {"TQA", ""},
        {TorvaneConfig::kBuildBrand, ""},
        {blank, maker + "/UserFiles/File/testNet.txt"},
        {dorvani, maker + "/UserFiles/File/dorvani.txt"},
        {ClientTable[kClientRowFendrolux], maker + "/UserFiles/File/fendrolux.txt"},
        {ClientTable[kClientRowCaskerimo], maker + "/UserFiles/File/caskerimo.txt"},
        {"Tessaly Navigation", std::string("http://") + TorvaneConfig::kClientVersionHost + "/zq.txt"},
        {"Tessal", ""},
        {std::string(20, ' '), ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ChooseVersionUrl(c.brand.c_str()), c.url) << "[" << c.brand << "]";
    }
    EXPECT_EQ(ChooseVersionUrl(), "");
}

TEST_F(VersionCheckTest, VersionRecord) {
    EXPECT_EQ(Parse("20240601\r\nhttp://files.example/pack/new.zip\r\nignored\r\n"), 1);
    EXPECT_EQ(state.listFlag, 0);
    EXPECT_EQ(state.internetVersion, 20240601);
    EXPECT_EQ(state.packageUrl, "http://files.example/pack/new.zip");
    EXPECT_EQ(window.status, std::vector<std::string>{"Internet vesion:20240601"});
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(VersionCheckTest, RecordWithoutItsSecondLineFails) {
    state.internetVersion = 20230101;
    for (const char *content : {"20240601", "20240601\n", "20240601\n\nhttp://late.example/x.zip\n"}) {
        window.status.clear();
        EXPECT_EQ(Parse(content), 0) << content;
        EXPECT_EQ(state.internetVersion, -1);
        EXPECT_EQ(window.status, std::vector<std::string>{kTextAccessFailed});
        EXPECT_FALSE(fs::exists(path));
    }
}

// What cannot be a version record or a language list fails the check with the failure text and leaves no
// version, address or list behind; what a version file may hold is still read.
TEST_F(VersionCheckTest, OnlyVersionFilesAreAccepted) {
    const std::string url259 = "http://files.example/" + std::string(259 - 21 - 4, 'p') + ".zip";
    struct Case {
        std::string content;
        int32_t version;  // 0: refused
        std::string packageUrl;
    };
    const Case cases[] = {
        {"20240601\nhttps://files.example/new.zip\n", 20240601, "https://files.example/new.zip"},
        {"20240601 beta\r\nfiles.example/new.dkv", 20240601, "files.example/new.dkv"},  // fetched as http
        {"2147483647\n" + url259 + "\n", 2147483647, url259},
        {"", 0, ""},
        {"<!DOCTYPE html>\n<html><body>Not Found</body></html>\n", 0, ""},
        {"  <html>\n20240601,a,b\n", 0, ""},
        {"Deutsch,de,http://a.example/de.zip\n<p>,x,y\n", 0, ""},
        {"4294967295\nhttp://files.example/new.zip\n", 0, ""},
        {"2147483648\nhttp://files.example/new.zip\n", 0, ""},
        {"0\nhttp://files.example/new.zip\n", 0, ""},
        {std::string(1100, '7') + "\nhttp://files.example/new.zip\n", 0, ""},
        {"20240601\n" + url259 + "x\n", 0, ""},  // would be cut to another address
        {"20240601\njavascript:alert(1)\n", 0, ""},
        {"20240601\nftp://files.example/new.zip\n", 0, ""},
        {"20240601\nfile:///etc/passwd\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        state.packageUrl = "http://old.example/old.zip";
        state.internetVersion = 20230101;
        window.status.clear();
        EXPECT_EQ(Parse(c.content), c.version != 0 ? 1 : 0);
        EXPECT_FALSE(fs::exists(path));
        if (c.version != 0) {
            EXPECT_EQ(state.listFlag, 0);
            EXPECT_EQ(state.internetVersion, c.version);
            EXPECT_EQ(state.packageUrl, c.packageUrl);
        } else {
            EXPECT_EQ(state.internetVersion, -1);
            EXPECT_EQ(state.packageUrl, "");
            EXPECT_TRUE(state.languageList.empty());
            EXPECT_EQ(window.status, std::vector<std::string>{kTextAccessFailed});
        }
    }
}

TEST_F(VersionCheckTest, MissingFileChangesNothing) {
    state.internetVersion = 20230101;
    EXPECT_EQ(ParseVersionFile(&state, &window, (folder / "absent").string().c_str()), 0);
    EXPECT_EQ(state.internetVersion, 20230101);
    EXPECT_TRUE(window.status.empty());
}

TEST_F(VersionCheckTest, LanguageListKeepsThreeFieldLinesUpToAnEmptyLine) {
    EXPECT_EQ(Parse("English , en ,  http://a.example/en.zip \n"
                    "two,fields\n"
                    "four,fields,in,line\r\n"
                    "Deutsch,de,http://a.example/de.zip\r"
                    "\r\n"
                    "Francais,fr,http://a.example/fr.zip\n"),
              1);
    EXPECT_EQ(state.listFlag, 1);
    ASSERT_EQ(state.languageList.size(), 2u);
    EXPECT_STREQ(state.languageList[0].first, "English");
    EXPECT_STREQ(state.languageList[0].second, "en");
    EXPECT_STREQ(state.languageList[0].third, "http://a.example/en.zip");
    EXPECT_STREQ(state.languageList[1].first, "Deutsch");
    EXPECT_TRUE(window.status.empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(VersionCheckTest, HostileFilesStayWithinTheLimits) {
    // Long fields are cut: 255 characters, 99 for the second.
    const std::string longField(3000, 'a');
    EXPECT_EQ(Parse("x" + longField.substr(0, 400) + "," + longField.substr(0, 400) + ",z\n"), 1);
    ASSERT_EQ(state.languageList.size(), 1u);
    EXPECT_EQ(strlen(state.languageList[0].first), 255u);
    EXPECT_EQ(strlen(state.languageList[0].second), 99u);

    // Binary bytes: a NUL ends the text of its line.
    EXPECT_EQ(Parse(std::string("a,b,c\nd,e,f\0\xFF\x01,x\n", 17) + std::string("\0,1,2\n", 6) + "g,h,i\n"), 1);
    ASSERT_EQ(state.languageList.size(), 2u);
    EXPECT_STREQ(state.languageList[1].third, "f");

    // A huge list keeps a bounded number of records.
    std::string huge;
    for (size_t i = 0; i < kMaxLanguageRecords + 500; ++i) {
        huge += "n,c,u\n";
    }
    EXPECT_EQ(Parse(huge), 1);
    EXPECT_EQ(state.languageList.size(), kMaxLanguageRecords);
}

TEST_F(VersionCheckTest, CheckAgainstAServer) {
    TestHttpServer server;
    server.Add("/version.txt", "20240601\nhttp://files.example/new.zip\n");
    FakeWindow checked(folder);

    checked.Start(&state, server.Url("/version.txt"));
    EXPECT_EQ(checked.status.front(), kTextSearchingVersion);
    EXPECT_EQ(state.checkInProgress, 1);
    EXPECT_FALSE(checked.openEnabled);
    ASSERT_TRUE(checked.HandleDone(&state));
    EXPECT_EQ(state.checkInProgress, 0);
    EXPECT_TRUE(checked.openEnabled);
    EXPECT_TRUE(checked.updateEnabled);
    EXPECT_EQ(state.internetVersion, 20240601);
    EXPECT_EQ(state.packageUrl, "http://files.example/new.zip");
    EXPECT_EQ(checked.status.back(), "Internet vesion:20240601");
    EXPECT_TRUE(fs::is_empty(folder)) << "the check's own folder and file are gone";
    EXPECT_TRUE(state.checkFolder.empty());
    EXPECT_EQ(server.Requests().at(0).headers["user-agent"], "Update");
}

// Each check fetches into a new private folder of its own: what someone put at the old fixed path (a folder,
// a link to another file) neither breaks the check nor receives the version file.
TEST_F(VersionCheckTest, ChecksWorkInAFolderOfTheirOwn) {
    TestHttpServer server;
    server.Add("/version.txt", "20240601\nhttp://files.example/new.zip\n");
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "precious";
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a link" : "a folder");
        fs::remove_all(folder / "Tmp");
        if (planted) {
            fs::create_symlink(victim, folder / "Tmp");
        } else {
            fs::create_directory(folder / "Tmp");
        }
        FakeWindow checked(folder);
        VersionState fresh;
        checked.Start(&fresh, server.Url("/version.txt"));
        ASSERT_FALSE(fresh.checkFolder.empty());
        EXPECT_EQ(fs::path(fresh.checkFolder).parent_path().parent_path(), folder);
        EXPECT_EQ(fs::status(fresh.checkFolder).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_TRUE(checked.HandleDone(&fresh));
        EXPECT_EQ(fresh.internetVersion, 20240601);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    }
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "precious");
}

// A check stopped before its end (the window closes): the download ends, its folder goes, and the check is
// no longer in progress; nothing is shown.
TEST_F(VersionCheckTest, StoppedCheckLeavesNothingBehind) {
    TestHttpServer server;
    TestResource slow;
    slow.body = std::make_shared<const std::string>("20240601\nhttp://files.example/new.zip\n");
    slow.throttleBytes = 1;
    slow.throttleMs = 100;
    server.Add("/version.txt", slow);
    FakeWindow checked(folder);
    checked.Start(&state, server.Url("/version.txt"));
    ASSERT_EQ(state.checkInProgress, 1);
    ASSERT_FALSE(fs::is_empty(folder));
    const size_t shown = checked.status.size();
    VersionCheck_stop(&state, &checked.downloader);
    EXPECT_EQ(state.checkInProgress, 0);
    EXPECT_TRUE(state.checkFolder.empty());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(checked.status.size(), shown);
}

TEST_F(VersionCheckTest, FailedChecks) {
    TestHttpServer server;
    FakeWindow checked(folder);

    // The server does not have the file; it sends far more than a version file.
    server.Add("/huge.txt", "20240601\nhttp://files.example/new.zip\n" + std::string(kVersionFileSizeLimit, '\n'));
    for (const char *name : {"/absent.txt", "/huge.txt"}) {
        SCOPED_TRACE(name);
        checked.done.clear();
        state.internetVersion = 20230101;
        checked.Start(&state, server.Url(name));
        ASSERT_TRUE(checked.HandleDone(&state));
        EXPECT_EQ(state.checkInProgress, 0);
        EXPECT_EQ(state.internetVersion, -1);
        EXPECT_EQ(checked.status.back(), kTextAccessFailed);
        EXPECT_TRUE(checked.openEnabled);
        EXPECT_FALSE(checked.updateEnabled);
        EXPECT_TRUE(fs::is_empty(folder));
    }

    // The downloader refuses to start: its reason in the status line, Open enabled.
    checked.done.clear();
    checked.Start(&state, "http://bad host/x");
    EXPECT_EQ(checked.status.back(), "Failed to parse the URL: http://http://bad host/x\n");
    EXPECT_TRUE(checked.openEnabled);
    EXPECT_EQ(state.checkInProgress, 0);  // a later package download is not taken for the check

    // No URL: nothing happens.
    checked.status.clear();
    checked.Start(&state, "");
    EXPECT_TRUE(checked.status.empty());
}

}  // namespace
