// The tool started a second time, and the service commands an outside sender gives the running window
// through its socket: both reach the window on its own thread.
#include "tests/support/ProgramRun.h"
#include "tests/support/WindowFixture.h"

#include "app/AboutDlg.h"
#include "app/TorvaneApp.h"
#include "job/ServiceCommands.h"
#include "platform/LogFile.h"

#include <QApplication>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// An outside sender on its own thread: connects to the window's socket, writes one line and waits at most
// 10 s for the answer, as a service tool that gives a command does.
class Sender {
public:
    Sender(const std::string &socketPath, const std::string &line)
        : thread_([this, socketPath, line] { run(socketPath, line); }) {}
    ~Sender() { thread_.join(); }
    bool answered() const { return done_.load(); }
    std::string answer() const { return done_.load() ? answer_ : std::string(); }

private:
    void run(const std::string &socketPath, const std::string &line) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        const std::string message = line + "\n";
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::write(fd, message.data(), message.size()) == ssize_t(message.size())) {
            pollfd wait{fd, POLLIN, 0};
            char buffer[16];
            ssize_t got = 0;
            if (::poll(&wait, 1, 10000) == 1 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
                answer_.assign(buffer, size_t(got));
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        done_ = true;
    }
    std::string answer_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

class RunningTool : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        runtime_ = path("runtime");
        QDir().mkpath(QString::fromStdString(runtime_));
        ::chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        SingleInstance_release(instance_);
        instance_ = nullptr;
        WindowTest::TearDown();
    }

    // The window becomes the first instance of the family, its socket wired as the tool wires it.
    void startFirstInstance() {
        start();
        static const SingleInstanceHandlers handlers{
            [](void *user) { static_cast<RunningTool *>(user)->window_->Activate(); }, &ServiceCommand_isAccepted,
            [](void *user, ServiceCommandKind kind, uint32_t id) {
                static_cast<RunningTool *>(user)->window_->OnServiceCommand(kind, id);
            },
            nullptr};
        SingleInstanceHandlers mine = handlers;
        mine.user = this;
        ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &mine, &instance_), SINGLE_INSTANCE_FIRST);
    }

    // Sends a line to the window's socket and lets the window handle it.
    void send(const char *line) { ASSERT_EQ(SingleInstance_send(TORVANE_WINDOW_CLASS, line), 1); }

    std::string runtime_;
    SingleInstance *instance_ = nullptr;
};

TEST_F(RunningTool, SecondStartBringsTheFirstWindowForward) {
    startFirstInstance();
    window_->showMinimized();
    ASSERT_TRUE(waitFor([this] { return window_->isMinimized(); }));

    // The second start finds the family's lock (this process's runtime folder and offscreen platform are
    // inherited), asks the window to come forward and ends without a window of its own.
    const ProgramRun second = ProgramRun_run(TORVANE_PATH, "", path(""));
    EXPECT_EQ(second.exitCode, 0) << second.err;
    ASSERT_TRUE(waitFor([this] { return !window_->isMinimized() && window_->isVisible(); }));
    EXPECT_TRUE(prompt_.asked.empty());
}

// A second start that names a package brings the running window forward, but the package is not handed over:
// it says so and ends with 1 instead of looking as if the package were chosen.
TEST_F(RunningTool, SecondStartWithAPackageSaysItIsNotHandedOver) {
    startFirstInstance();
    const std::string package = demoPackage();
    const ProgramRun second = ProgramRun_run(TORVANE_PATH, "'" + package + "'", path(""));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(
        second.err.find("the tool runs already and its window came forward; " + package + " was not handed to it"),
        std::string::npos)
        << second.err;
    EXPECT_EQ(status(), "");
}

// The command line: at most one package, "--" before a name that begins with "-", the usage on request; Qt's own
// options never reach this reader.
TEST(WindowArguments, OnePackageAtMost) {
    struct Case {
        QStringList arguments;
        int32_t result;
        const char *package;
        const char *text;  // the start of the text
    };
    const Case cases[] = {
        {{"torvane"}, TORVANE_ARGUMENTS_RUN, "", ""},
        {{"torvane", "maps/a.dkv"}, TORVANE_ARGUMENTS_RUN, "maps/a.dkv", ""},
        {{"torvane", "--", "-a.dkv"}, TORVANE_ARGUMENTS_RUN, "-a.dkv", ""},
        {{"torvane", "-"}, TORVANE_ARGUMENTS_RUN, "-", ""},
        {{"torvane", "--help"}, TORVANE_ARGUMENTS_HELP, "", "usage: torvane [FILE.dkv]\n"},
        {{"torvane", "a.dkv", "-h"}, TORVANE_ARGUMENTS_HELP, "", "usage: torvane [FILE.dkv]\n"},
        {{"torvane", "--verbose"}, TORVANE_ARGUMENTS_BAD, "", "torvane: unknown option --verbose\nusage:"},
        {{"torvane", "-\x1b[2J"}, TORVANE_ARGUMENTS_BAD, "", "torvane: unknown option -\\x1b[2J\nusage:"},
        {{"torvane", "a.dkv", "b.dkv"}, TORVANE_ARGUMENTS_BAD, "", "torvane: one package at a time; b.dkv is one"},
        {{"torvane", ""}, TORVANE_ARGUMENTS_BAD, "", "torvane: an empty file name\nusage:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QString package = QStringLiteral("left over");
        std::string text = "left over";
        EXPECT_EQ(TorvaneApp_readArguments(c.arguments, &package, &text), c.result);
        if (c.result == TORVANE_ARGUMENTS_RUN) {
            EXPECT_EQ(package.toStdString(), c.package);
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        }
    }
}

TEST_F(RunningTool, ServiceCommandsThroughTheSocket) {
    plug(DatedUnitImage());
    startFirstInstance();
    ASSERT_EQ(title(), kTitleDated);

    // The about box for system commands 16..31, shown modally and closed here.
    std::vector<std::string> shownDialogs;
    auto closeModal = [&shownDialogs] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal != nullptr) {
            shownDialogs.push_back(modal->metaObject()->className());
            modal->close();
        }
    };
    for (const char *line : {"SYSCOMMAND 16", "SYSCOMMAND 31"}) {
        SCOPED_TRACE(line);
        shownDialogs.clear();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, closeModal);
        poll.start(5);
        send(line);
        ASSERT_TRUE(waitFor([&] { return !shownDialogs.empty(); }));
        EXPECT_EQ(shownDialogs, std::vector<std::string>{"CAboutDlg"});
    }

    struct Case {
        const char *line;
        const char *filter;
        std::vector<std::string> savedPath;  // the dialog's answer
        const char *message;                 // nullptr: no box
        uint64_t fileSize;
    };
    const Case cases[] = {
        {"COMMAND 10000", "txt File(*.txt)|*.txt|All File(*.*)|*.*||", {path("info.txt")}, "Write Ok!", 0},
        {"SYSCOMMAND 10000", "txt File(*.txt)|*.txt|All File(*.*)|*.*||", {""}, nullptr, 0},
        {"SYSCOMMAND 10001",
         "bin File(*.bin)|*.bin|All File(*.*)|*.*||",
         {path("server.bin")},
         "Write Ok!",
         kDatedUnitServerSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        prompt_.asked.clear();
        prompt_.paths.assign(c.savedPath.begin(), c.savedPath.end());
        send(c.line);
        ASSERT_TRUE(waitFor([&] { return !prompt_.asked.empty() && prompt_.paths.empty(); }));
        QTest::qWait(0);
        ASSERT_GE(prompt_.asked.size(), 1u);
        EXPECT_EQ(prompt_.asked[0].kind, PromptRecord::SAVE_FILE);
        EXPECT_EQ(prompt_.asked[0].text, c.filter);
        EXPECT_EQ(prompt_.asked[0].caption, "file");
        if (c.message == nullptr) {
            EXPECT_EQ(prompt_.asked.size(), 1u);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return prompt_.asked.size() == 2; }));
        EXPECT_EQ(prompt_.asked[1].text, c.message);
        EXPECT_EQ(prompt_.asked[1].caption, "Tips");
        if (c.fileSize != 0) {
            EXPECT_EQ(std::filesystem::file_size(c.savedPath[0]), c.fileSize);
        }
    }
    std::ifstream info(path("info.txt"));
    std::string first;
    std::getline(info, first);
    EXPECT_EQ(first, "502:0");

    // Without a unit the commands say so and ask for no file.
    unplug();
    ASSERT_TRUE(waitForTitle(kTitleNoHardware));
    prompt_.asked.clear();
    send("SYSCOMMAND 10001");
    ASSERT_TRUE(waitFor([&] { return !prompt_.asked.empty(); }));
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"   No hardware connected!"});
    EXPECT_EQ(prompt_.asked[0].icon, PROMPT_ICON_ERROR);
}

// The command's dialog stays open longer than the socket keeps a connection: the sender has had its answer
// before the dialog opened, and closing the dialog later touches no connection.
TEST_F(RunningTool, ServiceCommandIsAnsweredBeforeItsDialogOpens) {
    plug(DatedUnitImage());
    startFirstInstance();
    bool answeredWhileOpen = false;
    bool dialogSeen = false;
    {
        Sender sender(runtime_ + "/" + TORVANE_WINDOW_CLASS, "SYSCOMMAND 16");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal == nullptr || dialogSeen) {
                return;
            }
            dialogSeen = true;
            EXPECT_STREQ(modal->metaObject()->className(), "CAboutDlg");
            // The sender is told while the about box is open; then the box outlives the idle limit.
            answeredWhileOpen = waitFor([&] { return sender.answered(); }, 5000) && sender.answer() == "OK\n";
            QTest::qWait(2500);
            modal->close();
        });
        poll.start(10);
        ASSERT_TRUE(waitFor([&] { return dialogSeen && QApplication::activeModalWidget() == nullptr; }, 15000));
    }
    EXPECT_TRUE(answeredWhileOpen);
    // The window still answers its socket.
    prompt_.asked.clear();
    prompt_.paths = {""};
    send("COMMAND 10000");
    ASSERT_TRUE(waitFor([&] { return !prompt_.asked.empty(); }));
    EXPECT_EQ(prompt_.asked[0].kind, PromptRecord::SAVE_FILE);
}

// The tool as its main function runs it: the device records of the window go to the log file, none to the
// terminal that started it.
TEST_F(RunningTool, TheToolWritesTheDeviceLogToTheLogFile) {
    const std::string state = path("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    plug(DatedUnitImage());
    // Closes the tool's window once it shows the unit's date.
    QTimer poll;
    bool sawDate = false;
    QObject::connect(&poll, &QTimer::timeout, [&sawDate] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<CTorvaneDlg *>(widget);
            if (window != nullptr && window->isVisible() && window->windowTitle().toStdString() == kTitleDated) {
                sawDate = true;
                window->close();
            }
        }
    });
    poll.start(10);
    testing::internal::CaptureStdout();
    const int code = TorvaneApp_run(services());
    const std::string printed = testing::internal::GetCapturedStdout();
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sawDate);
    EXPECT_EQ(printed, "");
    const std::string log = ProgramRun_readText(state + "/torvane/" + kLogFileName);
    EXPECT_NE(log.find("[CTorvaneDlg::OnInitDialog][INFO]: start"), std::string::npos) << log;
    EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 2) << "the unit's records follow";
}

// The tool started with a package: the window shows with that package chosen; with a file the window does not
// take, it says so in a box and on stderr, runs on, and ends with 1.
TEST_F(RunningTool, TheToolStartsWithThePackageItIsGiven) {
    plug(DatedUnitImage());
    const std::string package = demoPackage();
    std::ofstream(path("notes.txt")).close();
    struct Case {
        std::string file;
        int code;
        const char *refusal;  // on stderr and in the box; "" for none
    };
    const Case cases[] = {
        {package, 0, ""},
        {path("notes.txt"), 1, "it is not a database package (.dkv)"},
        {path("missing.dkv"), 1, "there is no such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        prompt_.asked.clear();
        // Closes the window once it shows its package, or once the refusal was shown.
        QTimer poll;
        std::string shown;
        bool enabled = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<CTorvaneDlg *>(widget);
                const auto *line = window != nullptr ? window->findChild<QLabel *>(QStringLiteral("statusLine"))
                                                     : nullptr;
                if (line == nullptr || !window->isVisible() || window->windowTitle().toStdString() != kTitleDated) {
                    continue;
                }
                if (!line->toolTip().isEmpty() || !prompt_.asked.empty()) {
                    shown = line->toolTip().toStdString();
                    enabled = window->findChild<QPushButton *>(QStringLiteral("buttonUpdate"))->isEnabled();
                    window->close();
                }
            }
        });
        poll.start(10);
        testing::internal::CaptureStderr();
        const int code = TorvaneApp_run(services(), QString::fromStdString(c.file));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        if (c.refusal[0] == '\0') {
            EXPECT_EQ(shown, package);
            EXPECT_TRUE(enabled);
            EXPECT_TRUE(prompt_.messages().empty());
        } else {
            EXPECT_EQ(shown, "");
            EXPECT_EQ(prompt_.messages(),
                      std::vector<std::string>{c.file + " cannot be chosen as the package: " + c.refusal + "."});
            EXPECT_NE(printed.find("torvane: " + c.file + " is not chosen: " + c.refusal + "\n"), std::string::npos)
                << printed;
        }
    }
}

// A window that cannot take the family's lock ends with a non-zero status, says why on stderr and in its
// log file (no message box: the test's platform has no display).
TEST_F(RunningTool, AToolThatCannotStartSaysSo) {
    const std::string notAFolder = path("not-a-folder");
    std::ofstream(notAFolder).close();
    const std::string open = path("open");
    QDir().mkpath(QString::fromStdString(open));
    ::chmod(open.c_str(), 0755);
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *reason;
        std::string advice;  // what the user can do, naming the folder or the lock file
    };
    const Case cases[] = {
        {"no private folder for the lock",
         [&] {
             setenv("XDG_RUNTIME_DIR", open.c_str(), 1);  // open to others: not used
             setenv("TMPDIR", notAFolder.c_str(), 1);     // no folder can be made under it
             setenv("XDG_CACHE_HOME", (notAFolder + "/cache").c_str(), 1);
         },
         "no private folder for the lock, or the lock cannot be made there",
         "the folders tried were XDG_RUNTIME_DIR (" + open + "), " + notAFolder + "/kv-app-" +
             std::to_string(geteuid()) +
             " and the cache folder. Set XDG_RUNTIME_DIR to a folder of your own that only you can open (chmod 700)"},
        {"a folder where the lock goes",
         [&] { QDir().mkpath(QString::fromStdString(runtime_ + "/" + SINGLE_INSTANCE_LOCK_NAME)); },
         "the lock is held or cannot be taken over, and no window of the tool family answers",
         "the lock " + runtime_ + "/" + SINGLE_INSTANCE_LOCK_NAME + " (its holder cannot be read). Close that program" +
             " (a Torvane window, or another update tool of the family) and start again; if no such program runs," +
             " remove " + runtime_ + "/" + SINGLE_INSTANCE_LOCK_NAME},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string state = path("state") + std::to_string(run++);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        c.prepare();
        const ProgramRun started = ProgramRun_run(TORVANE_PATH, "", path(""));
        unsetenv("XDG_STATE_HOME");
        unsetenv("TMPDIR");
        unsetenv("XDG_CACHE_HOME");
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        EXPECT_EQ(started.exitCode, 1);
        EXPECT_NE(started.err.find(std::string("torvane: cannot start: ") + c.reason), std::string::npos)
            << started.err;
        const std::string log = ProgramRun_readText(state + "/torvane/" + kLogFileName);
        EXPECT_NE(log.find(std::string("cannot start: ") + c.reason), std::string::npos) << log;
        EXPECT_NE(started.err.find(std::string(c.reason) + ": " + c.advice), std::string::npos) << started.err;
    }
}
