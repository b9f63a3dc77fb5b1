// Single instance of the tool family: the lock, activation of the running tool's window in class order, starts
// after a normal end and after a crash, service commands from an outside sender and refusal of anything else.
#include "app/SingleInstance.h"

#include "job/ServiceCommands.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the event loop until condition holds or a generous limit passes; returns whether it held.
bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// What one window received through its handlers.
struct Received {
    int activations = 0;
    std::vector<std::pair<ServiceCommandKind, uint32_t>> commands;
};

void onActivate(void *user) {
    ++static_cast<Received *>(user)->activations;
}

void onCommand(void *user, ServiceCommandKind kind, uint32_t id) {
    static_cast<Received *>(user)->commands.emplace_back(kind, id);
}

SingleInstanceHandlers handlersFor(Received *received) {
    return {onActivate, ServiceCommand_isAccepted, onCommand, received};
}

// A sibling tool's window socket: records the lines it gets.
struct FakeWindow {
    QLocalServer server;
    std::vector<QByteArray> lines;
    int connections = 0;

    bool listen(const QString &path) {
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    while (socket->canReadLine()) {
                        lines.push_back(socket->readLine().trimmed());
                    }
                });
            }
        });
        return server.listen(path);
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "single_instance_test";
            static char *argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    }

    QString pathOf(const char *name) const { return runtime.path() + "/" + name; }

    // Sends line as an outside sender and returns the window's answer ("" when none came).
    QByteArray ask(const QByteArray &line) {
        QLocalSocket socket;
        socket.connectToServer(pathOf(TORVANE_WINDOW_CLASS));
        if (!socket.waitForConnected(1000)) {
            return "";
        }
        socket.write(line);
        spinUntil([&] { return socket.canReadLine() || socket.state() == QLocalSocket::UnconnectedState; });
        return socket.readLine().trimmed();
    }

    QTemporaryDir runtime;
};

TEST_F(SingleInstanceTest, SecondStartActivatesTheFirstAndEnds) {
    Received first;
    Received second;
    SingleInstanceHandlers firstHandlers = handlersFor(&first);
    SingleInstanceHandlers secondHandlers = handlersFor(&second);
    SingleInstance *running = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &firstHandlers, &running), SINGLE_INSTANCE_FIRST);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(running->lock, nullptr);
    ASSERT_NE(running->server, nullptr);

    SingleInstance *another = nullptr;
    EXPECT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &secondHandlers, &another), SINGLE_INSTANCE_ACTIVATED);
    EXPECT_EQ(another, nullptr);
    ASSERT_TRUE(spinUntil([&] { return first.activations == 1; }));
    EXPECT_TRUE(first.commands.empty());
    EXPECT_EQ(second.activations, 0);

    struct stat info {};
    ASSERT_EQ(stat(pathOf(TORVANE_WINDOW_CLASS).toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u) << "the window socket must be closed to other users";
    SingleInstance_release(running);
}

TEST_F(SingleInstanceTest, StartAfterTheFirstEndedIsAFirstInstance) {
    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *first = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &first), SINGLE_INSTANCE_FIRST);
    SingleInstance_release(first);
    EXPECT_FALSE(QFile::exists(pathOf(SINGLE_INSTANCE_LOCK_NAME)));
    EXPECT_FALSE(QFile::exists(pathOf(TORVANE_WINDOW_CLASS)));

    SingleInstance *next = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &next), SINGLE_INSTANCE_FIRST);
    ASSERT_NE(next->lock, nullptr);
    SingleInstance_release(next);
}

TEST_F(SingleInstanceTest, LockAndSocketLeftByACrashDoNotLockTheToolOut) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first tool takes the lock and its socket, then dies without its exit hook.
        SingleInstance *crashing = nullptr;
        const int32_t result = SingleInstance_start(TORVANE_WINDOW_CLASS, nullptr, &crashing);
        _exit(result == SINGLE_INSTANCE_FIRST && crashing->lock != nullptr && crashing->server != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(pathOf(SINGLE_INSTANCE_LOCK_NAME)));
    ASSERT_TRUE(QFile::exists(pathOf(TORVANE_WINDOW_CLASS)));

    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *restarted = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &restarted), SINGLE_INSTANCE_FIRST);
    ASSERT_NE(restarted->lock, nullptr);
    ASSERT_NE(restarted->server, nullptr);

    SingleInstance *another = nullptr;
    EXPECT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, nullptr, &another), SINGLE_INSTANCE_ACTIVATED);
    EXPECT_TRUE(spinUntil([&] { return received.activations == 1; }));
    SingleInstance_release(restarted);
}

TEST_F(SingleInstanceTest, SecondStartLooksForTheFamilyWindowsInClassOrder) {
    struct Case {
        std::vector<const char *> running;  // window sockets of the tools that run
        const char *activated;              // the one that must be asked; null: none
    };
    const std::vector<Case> cases = {
        {{TORVANE_WINDOW_CLASS, MIRELL_WINDOW_CLASS, OSTRAK_WINDOW_CLASS}, TORVANE_WINDOW_CLASS},
        {{MIRELL_WINDOW_CLASS, OSTRAK_WINDOW_CLASS}, MIRELL_WINDOW_CLASS},
        {{OSTRAK_WINDOW_CLASS}, OSTRAK_WINDOW_CLASS},
        {{}, nullptr},
    };
    for (const Case &c : cases) {
        // A sibling tool holds the family lock.
        QLockFile siblingLock(pathOf(SINGLE_INSTANCE_LOCK_NAME));
        ASSERT_TRUE(siblingLock.tryLock(0));
        std::map<std::string, std::unique_ptr<FakeWindow>> windows;
        for (const char *windowClass : c.running) {
            windows[windowClass] = std::make_unique<FakeWindow>();
            ASSERT_TRUE(windows[windowClass]->listen(pathOf(windowClass)));
        }

        SingleInstance *instance = nullptr;
        const int32_t result = SingleInstance_start(TORVANE_WINDOW_CLASS, nullptr, &instance);
        EXPECT_EQ(instance, nullptr);
        if (c.activated == nullptr) {
            EXPECT_EQ(result, SINGLE_INSTANCE_NO_WINDOW);
            continue;
        }
        EXPECT_EQ(result, SINGLE_INSTANCE_ACTIVATED) << c.activated;
        FakeWindow &target = *windows[c.activated];
        ASSERT_TRUE(spinUntil([&] { return !target.lines.empty(); })) << c.activated;
        EXPECT_EQ(target.lines, std::vector<QByteArray>{"ACTIVATE"}) << c.activated;
        for (const auto &[windowClass, window] : windows) {
            if (windowClass != c.activated) {
                EXPECT_EQ(window->connections, 0) << windowClass << " asked before " << c.activated;
            }
        }
    }
}

TEST_F(SingleInstanceTest, ServiceCommandIdsAreDeliveredAndAnythingElseRefused) {
    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *running = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &running), SINGLE_INSTANCE_FIRST);

    struct Case {
        QByteArray sent;
        bool accepted;
        ServiceCommandKind kind;
        uint32_t id;
    };
    const std::vector<Case> cases = {
        {"SYSCOMMAND 16\n", true, SERVICE_SYSTEM_COMMAND, 16},
        {"SYSCOMMAND 31\n", true, SERVICE_SYSTEM_COMMAND, 31},
        {"SYSCOMMAND 10000\n", true, SERVICE_SYSTEM_COMMAND, 10000},
        {"SYSCOMMAND 10001\n", true, SERVICE_SYSTEM_COMMAND, 10001},
        {"COMMAND 10000\n", true, SERVICE_COMMAND, 10000},
        {"SYSCOMMAND 32\n", false, {}, 0},
        {"SYSCOMMAND 15\n", false, {}, 0},
        {"SYSCOMMAND 0\n", false, {}, 0},
        {"SYSCOMMAND 61536\n", false, {}, 0},
        {"COMMAND 10001\n", false, {}, 0},
        {"COMMAND 16\n", false, {}, 0},
        {"SYSCOMMAND 4294967312\n", false, {}, 0},
        {"SYSCOMMAND +16\n", false, {}, 0},
        {"SYSCOMMAND 16 \n", false, {}, 0},
        {"SYSCOMMAND\n", false, {}, 0},
        {"activate\n", false, {}, 0},
        {"\n", false, {}, 0},
        {QByteArray(200, 'A'), false, {}, 0},
        {QByteArray("ACTIVATE") + QByteArray(100, ' ') + "\n", false, {}, 0},
    };
    for (const Case &c : cases) {
        received.commands.clear();
        EXPECT_EQ(ask(c.sent), c.accepted ? "OK" : "ERROR") << c.sent.constData();
        if (c.accepted) {
            // The command runs from the event loop once its sender was answered.
            spinUntil([&] { return !received.commands.empty(); });
            ASSERT_EQ(received.commands.size(), 1u) << c.sent.constData();
            EXPECT_EQ(received.commands[0].first, c.kind) << c.sent.constData();
            EXPECT_EQ(received.commands[0].second, c.id) << c.sent.constData();
        } else {
            EXPECT_TRUE(received.commands.empty()) << c.sent.constData();
        }
    }
    EXPECT_EQ(received.activations, 0);
    EXPECT_EQ(ask("ACTIVATE\n"), "OK");
    EXPECT_TRUE(spinUntil([&] { return received.activations == 1; }));
    SingleInstance_release(running);
}

// A connection from a process of another user is closed unanswered, even when the socket can be reached.
TEST_F(SingleInstanceTest, ConnectionOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *running = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &running), SINGLE_INSTANCE_FIRST);
    ASSERT_NE(running->server, nullptr);
    // Folder and socket opened up, so that only the peer check stands in the way.
    const std::string socketPath = pathOf(TORVANE_WINDOW_CLASS).toStdString();
    ASSERT_EQ(chmod(runtime.path().toLocal8Bit().constData(), 0711), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code: 0 answered "OK", 1 not answered so, 2 no connection.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            _exit(2);
        }
        const char line[] = "ACTIVATE\n";
        if (write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1)) {
            _exit(1);
        }
        pollfd ready{fd, POLLIN, 0};
        char answer[8] = {};
        _exit(poll(&ready, 1, 10000) == 1 && read(fd, answer, 2) == 2 && std::memcmp(answer, "OK", 2) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(spinUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the window answered, 2: no connection was made";
    QCoreApplication::processEvents();
    EXPECT_EQ(received.activations, 0);
    SingleInstance_release(running);
}

// A lock that cannot be made for another reason than a running holder (here: its path is too long) is not
// taken for a running tool: no window is asked to come forward, the start reports that it has no lock.
TEST_F(SingleInstanceTest, LockErrorOtherThanHeldIsNoLockNotAnotherInstance) {
    QString folder = runtime.path();
    while (folder.size() < 4000) {
        folder += "/" + QString(200, QChar('d'));
    }
    folder += "/" + QString(4090 - folder.size() - 1, QChar('e'));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder.toLocal8Bit().constData(), 1);
    ASSERT_EQ(SingleInstance_runtimeFolder(), folder.toStdString());

    SingleInstance *instance = nullptr;
    EXPECT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, nullptr, &instance), SINGLE_INSTANCE_NO_LOCK);
    EXPECT_EQ(instance, nullptr);
}

// Without a usable runtime folder the lock goes into a private folder the tool makes: "kv-app-<uid>" in the
// temporary folder, else the tool's folder in the user's cache folder. Folders someone else made or opened
// are never used, and with none left the tool does not start unlocked.
TEST_F(SingleInstanceTest, FallbackFoldersAreFoundAndTheToolNeverRunsUnlocked) {
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const std::string base = runtime.path().toStdString();
    setenv("TMPDIR", base.c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    const std::string inTemp = base + "/kv-app-" + std::to_string(geteuid());
    const std::string inCache = base + "/cache/torvane";

    // A runtime folder that others may enter is not used.
    ASSERT_TRUE(QDir(runtime.path()).mkdir("open"));
    ASSERT_EQ(chmod((base + "/open").c_str(), 0755), 0);
    setenv("XDG_RUNTIME_DIR", (base + "/open").c_str(), 1);
    EXPECT_EQ(SingleInstance_runtimeFolder(), inTemp);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance_runtimeFolder(), inTemp);
    struct stat info {};
    ASSERT_EQ(stat(inTemp.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The folder in the temporary folder opened to others: the cache folder takes the lock, and a second
    // start sees it there.
    ASSERT_EQ(chmod(inTemp.c_str(), 0777), 0);
    EXPECT_EQ(SingleInstance_runtimeFolder(), inCache);
    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *first = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &first), SINGLE_INSTANCE_FIRST);
    ASSERT_NE(first->lock, nullptr);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(inCache + "/" + SINGLE_INSTANCE_LOCK_NAME)));
    SingleInstance *second = nullptr;
    EXPECT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, nullptr, &second), SINGLE_INSTANCE_ACTIVATED);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(spinUntil([&] { return received.activations == 1; }));
    SingleInstance_release(first);

    // No private folder at all: no start without the lock.
    ASSERT_EQ(chmod(inCache.c_str(), 0755), 0);
    EXPECT_EQ(SingleInstance_runtimeFolder(), "");
    SingleInstance *unlocked = nullptr;
    EXPECT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &unlocked), SINGLE_INSTANCE_NO_LOCK);
    EXPECT_EQ(unlocked, nullptr);

    for (const auto &[name, saved] : {std::pair{"TMPDIR", savedTemp}, std::pair{"XDG_CACHE_HOME", savedCache}}) {
        if (saved.isNull()) {
            unsetenv(name);
        } else {
            setenv(name, saved.constData(), 1);
        }
    }
}

// A connection of this user that never sends its line is closed, so that it cannot hold the window's socket.
TEST_F(SingleInstanceTest, SilentConnectionIsClosed) {
    Received received;
    SingleInstanceHandlers handlers = handlersFor(&received);
    SingleInstance *running = nullptr;
    ASSERT_EQ(SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &running), SINGLE_INSTANCE_FIRST);
    QLocalSocket silent;
    silent.connectToServer(pathOf(TORVANE_WINDOW_CLASS));
    ASSERT_TRUE(silent.waitForConnected(1000));
    EXPECT_TRUE(spinUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
    // The window still answers the next sender.
    EXPECT_EQ(ask("ACTIVATE\n"), "OK");
    EXPECT_TRUE(spinUntil([&] { return received.activations == 1; }));
    SingleInstance_release(running);
}

// The line reader on its own, at the limits a connection meets: a line is waited for only while it can still fit,
// only the first line counts, and an id has at most ten digits, leading zeros included.
TEST(ServiceLineTest, WaitsOnlyForALineThatCanStillFit) {
    struct Case {
        std::string bytes;
        ServiceLineResult result;
        uint32_t id;
    };
    const std::string longest(SERVICE_LINE_MAX, 'A');
    const Case cases[] = {
        {"", SERVICE_LINE_INCOMPLETE, 0},
        {"ACTIVATE", SERVICE_LINE_INCOMPLETE, 0},
        {longest, SERVICE_LINE_INCOMPLETE, 0},
        {longest + "A", SERVICE_LINE_REFUSED, 0},
        {longest + "\n", SERVICE_LINE_REFUSED, 0},
        {"SYSCOMMAND 16" + std::string(SERVICE_LINE_MAX, ' '), SERVICE_LINE_REFUSED, 0},
        {"SYSCOMMAND 0000000016\nCOMMAND 10000\n", SERVICE_LINE_ACCEPTED, 16},
        {"SYSCOMMAND 00000000016\n", SERVICE_LINE_REFUSED, 0},
        {"SYSCOMMAND 4294967295\n", SERVICE_LINE_REFUSED, 0},
        {"ACTIVATE\r\n", SERVICE_LINE_REFUSED, 0},
        {std::string("ACTIVATE\0\n", 10), SERVICE_LINE_REFUSED, 0},
    };
    for (const Case &c : cases) {
        ServiceMessage message{SERVICE_REQUEST_ACTIVATE, SERVICE_COMMAND, 0};
        EXPECT_EQ(ServiceLine_read(c.bytes.data(), c.bytes.size(), &ServiceCommand_isAccepted, &message), c.result)
            << c.bytes;
        if (c.result == SERVICE_LINE_ACCEPTED) {
            EXPECT_EQ(message.request, SERVICE_REQUEST_COMMAND);
            EXPECT_EQ(message.kind, SERVICE_SYSTEM_COMMAND);
            EXPECT_EQ(message.id, c.id);
        }
    }
    ServiceMessage message{};
    EXPECT_EQ(ServiceLine_read("ACTIVATE\n", 9, nullptr, &message), SERVICE_LINE_ACCEPTED);
    EXPECT_EQ(message.request, SERVICE_REQUEST_ACTIVATE);
    EXPECT_EQ(ServiceLine_read("SYSCOMMAND 16\n", 14, nullptr, &message), SERVICE_LINE_REFUSED)
        << "without the window's choice no command is taken";
}

}  // namespace
