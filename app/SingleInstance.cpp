#include "app/SingleInstance.h"

#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "platform/TempFolder.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

constexpr int kSocketWaitMs = 1000;
// A sender writes its one line at once (SingleInstance_send waits at most kSocketWaitMs for it): a connection
// that has not brought its line after this long is closed, so that it cannot hold the window's socket.
constexpr int kConnectionIdleMs = 2000;

const char *const kFamilyClasses[] = {TORVANE_WINDOW_CLASS, MIRELL_WINDOW_CLASS, OSTRAK_WINDOW_CLASS};

QString pathInRuntimeFolder(const std::string &folder, const char *name) {
    return QString::fromStdString(folder + "/" + name);
}

// Only processes of this user may talk to the window, whatever folder the socket ended up in.
bool isPeerThisUser(QLocalSocket *socket) {
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    return getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == geteuid();
}

void answerAndClose(QLocalSocket *socket, bool accepted) {
    socket->write(accepted ? "OK\n" : "ERROR\n");
    socket->disconnectFromServer();
}

// Reads one line from a connection of an outside sender; anything after it is ignored.
void readMessage(SingleInstance *instance, QLocalSocket *socket) {
    if (socket->state() != QLocalSocket::ConnectedState) {
        return;
    }
    const QByteArray pending = socket->peek(qint64(SERVICE_LINE_MAX) + 1);
    ServiceMessage message{};
    const ServiceLineResult result = ServiceLine_read(pending.constData(), size_t(pending.size()),
                                                      instance->handlers.accepts, &message);
    if (result == SERVICE_LINE_INCOMPLETE) {
        return;
    }
    const bool accepted = result == SERVICE_LINE_ACCEPTED;
    if (!accepted) {
        Log_print("SingleInstance", __LINE__, __FUNCTION__,
                  pending.size() > qint64(SERVICE_LINE_MAX) && !pending.contains('\n')
                      ? "message refused: line too long"
                      : "message refused");
    }
    answerAndClose(socket, accepted);
    // The connection is done with before the window acts: what it does (a modal dialog, perhaps) runs from the
    // event loop, never inside this handler, and no longer than the socket lives.
    if (accepted) {
        const SingleInstanceHandlers handlers = instance->handlers;
        QTimer::singleShot(0, instance->server, [handlers, message] {
            if (message.request == SERVICE_REQUEST_ACTIVATE) {
                if (handlers.activate != nullptr) {
                    handlers.activate(handlers.user);
                }
            } else if (handlers.command != nullptr) {
                handlers.command(handlers.user, message.kind, message.id);
            }
        });
    }
}

void acceptConnections(SingleInstance *instance) {
    while (QLocalSocket *socket = instance->server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isPeerThisUser(socket)) {
            Log_print("SingleInstance", __LINE__, __FUNCTION__, "connection of another user refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [instance, socket] { readMessage(instance, socket); });
        QTimer::singleShot(kConnectionIdleMs, socket, [socket] {
            Log_print("SingleInstance", __LINE__, "acceptConnections", "connection closed: no message in time");
            socket->abort();
        });
        readMessage(instance, socket);
    }
}

// Listens on the window's socket. The family lock is held, so a socket file that is already there was left by a
// tool that ended without closing it.
QLocalServer *listenOnWindowSocket(const std::string &folder, const char *windowClass, SingleInstance *instance) {
    const QString path = pathInRuntimeFolder(folder, windowClass);
    QLocalServer *server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(path);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(path);
        listening = server->listen(path);
    }
    if (!listening) {
        Log_print("SingleInstance", __LINE__, __FUNCTION__, "cannot listen on %s: %s", windowClass,
                  server->errorString().toLocal8Bit().constData());
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [instance] { acceptConnections(instance); });
    return server;
}

}  // namespace

std::string SingleInstance_runtimeFolder() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && Platform_isPrivateFolder(runtime)) {
        return runtime;
    }
    // No usable runtime folder: one of this user's own under the temporary folder. Someone else may have made it
    // first to catch the tool's messages, so an existing folder is checked, not trusted; when it cannot serve,
    // the tool's folder in the user's cache folder does.
    const char *temp = getenv("TMPDIR");
    std::string folder = temp != nullptr && temp[0] == '/' ? temp : "/tmp";
    folder += "/kv-app-" + std::to_string(geteuid());
    if (Platform_makePrivateFolder(folder)) {
        return folder;
    }
    return Platform_cacheFolder();
}

std::string SingleInstance_startAdvice(int32_t result) {
    if (result == SINGLE_INSTANCE_NO_WINDOW) {
        const std::string lockPath = SingleInstance_runtimeFolder() + "/" + SINGLE_INSTANCE_LOCK_NAME;
        QLockFile lock(QString::fromStdString(lockPath));
        qint64 pid = 0;
        QString host;
        QString application;
        std::string holder = "its holder cannot be read";
        if (lock.getLockInfo(&pid, &host, &application)) {
            holder = "held by process " + std::to_string(pid) + " \"" + ShownText_escaped(application.toStdString()) +
                     "\"";
        }
        return "the lock " + ShownText_escaped(lockPath) + " (" + holder +
               "). Close that program (a Torvane window, or another update tool of the family) and start again; "
               "if no such program runs, remove " +
               ShownText_escaped(lockPath) + " and start again";
    }
    if (result == SINGLE_INSTANCE_NO_LOCK) {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        const char *temp = getenv("TMPDIR");
        const std::string tempFolder = std::string(temp != nullptr && temp[0] == '/' ? temp : "/tmp") + "/kv-app-" +
                                       std::to_string(geteuid());
        return "the folders tried were XDG_RUNTIME_DIR (" +
               ShownText_escaped(runtime != nullptr ? runtime : "not set") + "), " + ShownText_escaped(tempFolder) +
               " and the cache folder. Set XDG_RUNTIME_DIR to a folder of your own that only you can open "
               "(chmod 700), or make " +
               ShownText_escaped(tempFolder) + " such a folder, and start again";
    }
    return "";
}

int32_t SingleInstance_start(const char *windowClass, const SingleInstanceHandlers *handlers,
                             SingleInstance **instance) {
    *instance = nullptr;
    const std::string folder = SingleInstance_runtimeFolder();
    // Without the lock two tools could drive one unit at once: the tool does not run unlocked.
    if (folder.empty()) {
        Log_print("SingleInstance", __LINE__, __FUNCTION__, "no private folder for the lock");
        return SINGLE_INSTANCE_NO_LOCK;
    }
    QLockFile *lock = new QLockFile(pathInRuntimeFolder(folder, SINGLE_INSTANCE_LOCK_NAME));
    // A live holder keeps the lock however long it runs; only a holder that no longer runs leaves it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        const QLockFile::LockError error = lock->error();
        delete lock;
        if (error == QLockFile::LockFailedError) {
            for (const char *familyClass : kFamilyClasses) {
                if (SingleInstance_send(familyClass, "ACTIVATE") != 0) {
                    return SINGLE_INSTANCE_ACTIVATED;
                }
            }
            return SINGLE_INSTANCE_NO_WINDOW;
        }
        Log_print("SingleInstance", __LINE__, __FUNCTION__, "lock not made (error %d)", int(error));
        return SINGLE_INSTANCE_NO_LOCK;
    }
    SingleInstance *record = new SingleInstance();
    record->lock = lock;
    record->handlers = handlers != nullptr ? *handlers : SingleInstanceHandlers{nullptr, nullptr, nullptr, nullptr};
    record->server = listenOnWindowSocket(folder, windowClass, record);
    *instance = record;
    return SINGLE_INSTANCE_FIRST;
}

int32_t SingleInstance_send(const char *windowClass, const char *line) {
    const std::string folder = SingleInstance_runtimeFolder();
    if (folder.empty()) {
        return 0;
    }
    QLocalSocket socket;
    socket.connectToServer(pathInRuntimeFolder(folder, windowClass));
    if (!socket.waitForConnected(kSocketWaitMs)) {
        return 0;
    }
    socket.write(QByteArray(line) + '\n');
    const bool written = socket.waitForBytesWritten(kSocketWaitMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written ? 1 : 0;
}

void SingleInstance_release(SingleInstance *instance) {
    if (instance == nullptr) {
        return;
    }
    if (instance->server != nullptr) {
        instance->server->close();
        delete instance->server;
    }
    if (instance->lock != nullptr) {
        instance->lock->unlock();
        delete instance->lock;
    }
    delete instance;
}
