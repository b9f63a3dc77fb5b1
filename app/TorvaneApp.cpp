#include "app/TorvaneApp.h"

#include "app/ui/QtPrompt.h"
#include "base/Log.h"
#include "job/ServiceCommands.h"
#include "platform/LogFile.h"

#include <QGuiApplication>

#include <cstdio>
#include <string>

namespace {

// The main window while it runs: the single-instance socket's handlers reach it through this.
struct RunningWindow {
    CTorvaneDlg *window = nullptr;
};

void activateWindow(void *user) {
    auto *running = static_cast<RunningWindow *>(user);
    if (running->window != nullptr) {
        running->window->Activate();
    }
}

void serviceCommand(void *user, ServiceCommandKind kind, uint32_t id) {
    auto *running = static_cast<RunningWindow *>(user);
    if (running->window != nullptr) {
        running->window->OnServiceCommand(kind, id);
    }
}

// A start that cannot go on: the reason in the log, on stderr and, where there is a display, in a message box.
int refuseStart(const TorvaneDlgServices &services, const char *reason) {
    Log_print("TorvaneApp", __LINE__, __FUNCTION__, "cannot start: %s", reason);
    fprintf(stderr, "torvane: cannot start: %s\n", reason);
    QtPrompt ownPrompt(nullptr);
    Prompt *prompt = services.prompt;
    const QString platform = QGuiApplication::platformName();
    if (prompt == nullptr && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        prompt = &ownPrompt;
    }
    if (prompt != nullptr) {
        prompt->MessageBox(std::string("The tool cannot start: ") + reason + ".", "", PROMPT_ICON_ERROR,
                           PROMPT_BUTTONS_OK);
    }
    return 1;
}

}  // namespace

int TorvaneApp_run(const TorvaneDlgServices &services) {
    // The device records go to the tool's log file, the same one torvane-cli writes; without one they are
    // dropped, never printed on the terminal that started the window. It is opened first, so that a start
    // that fails leaves its reason there too.
    std::string error;
    LogFile *log = LogFile_open(LogFile_folder(), kLogFileRotateSize, kLogFileKept, &error);
    if (log == nullptr) {
        fprintf(stderr, "torvane: no log file: %s\n", error.c_str());
    }
    LogFile_install(log, nullptr, nullptr);

    RunningWindow running;
    const SingleInstanceHandlers handlers{&activateWindow, &ServiceCommand_isAccepted, &serviceCommand, &running};
    SingleInstance *instance = nullptr;
    int status = 0;
    switch (SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &instance)) {
    case SINGLE_INSTANCE_FIRST: {
        CTorvaneDlg window(services);
        running.window = &window;
        if (window.OnInitDialog()) {
            window.exec();
        } else {
            status = 1;  // the "Error" box was shown
        }
        running.window = nullptr;
        break;
    }
    case SINGLE_INSTANCE_ACTIVATED:
        break;  // the running tool's window came forward
    case SINGLE_INSTANCE_NO_WINDOW:
        status = refuseStart(services,
                             ("the lock is held or cannot be taken over, and no window of the tool family answers: " +
                              SingleInstance_startAdvice(SINGLE_INSTANCE_NO_WINDOW))
                                 .c_str());
        break;
    default:
        status = refuseStart(services, ("no private folder for the lock, or the lock cannot be made there: " +
                                        SingleInstance_startAdvice(SINGLE_INSTANCE_NO_LOCK))
                                           .c_str());
        break;
    }
    SingleInstance_release(instance);
    LogFile_uninstall();
    LogFile_close(log);
    return status;
}
