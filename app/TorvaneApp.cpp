#include "app/TorvaneApp.h"

#include "app/Log.h"
#include "platform/LogFile.h"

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

}  // namespace

int TorvaneApp_run(const TorvaneDlgServices &services) {
    RunningWindow running;
    const SingleInstanceHandlers handlers{&activateWindow, &serviceCommand, &running};
    SingleInstance *instance = nullptr;
    if (SingleInstance_start(TORVANE_WINDOW_CLASS, &handlers, &instance) != SINGLE_INSTANCE_FIRST) {
        // Another tool of the family runs: its window was asked to come forward, or none answers.
        return 0;
    }
    // The device records go to the tool's log file, the same one torvane-cli writes; without one they are
    // dropped, never printed on the terminal that started the window.
    std::string error;
    LogFile *log = LogFile_open(LogFile_folder(), kLogFileRotateSize, kLogFileKept, &error);
    if (log == nullptr) {
        fprintf(stderr, "torvane: no log file: %s\n", error.c_str());
    }
    LogFile_install(log, nullptr, nullptr);
    {
        CTorvaneDlg window(services);
        running.window = &window;
        if (window.OnInitDialog()) {
            window.exec();
        }
        running.window = nullptr;
    }
    LogFile_uninstall();
    LogFile_close(log);
    SingleInstance_release(instance);
    return 0;
}
