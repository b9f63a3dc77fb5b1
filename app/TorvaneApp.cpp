#include "app/TorvaneApp.h"

#include "app/ui/QtPrompt.h"
#include "base/Log.h"
#include "common_k27/ShownText.h"
#include "job/ServiceCommands.h"
#include "platform/LogFile.h"

#include <QGuiApplication>
#include <QTimer>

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

// What the user is to know before the tool ends without a window of its own: text in the log and on stderr
// and, where there is a display, box in a message box.
void tellUser(const TorvaneDlgServices &services, const std::string &text, const std::string &box, PromptIcon icon) {
    Log_print("TorvaneApp", __LINE__, __FUNCTION__, "%s", text.c_str());
    fprintf(stderr, "torvane: %s\n", text.c_str());
    QtPrompt ownPrompt(nullptr);
    Prompt *prompt = services.prompt;
    const QString platform = QGuiApplication::platformName();
    if (prompt == nullptr && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        prompt = &ownPrompt;
    }
    if (prompt != nullptr) {
        prompt->MessageBox(box, "", icon, PROMPT_BUTTONS_OK);
    }
}

// A start that cannot go on.
int refuseStart(const TorvaneDlgServices &services, const char *reason) {
    tellUser(services, std::string("cannot start: ") + reason, std::string("The tool cannot start: ") + reason + ".",
             PROMPT_ICON_ERROR);
    return 1;
}

constexpr char kUsage[] =
    "usage: torvane [FILE.dkv]\n"
    "Starts the window; a database package (.dkv) named is chosen for the next update.\n";

}  // namespace

int32_t TorvaneApp_readArguments(const QStringList &arguments, QString *package, std::string *text) {
    package->clear();
    text->clear();
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            *text = kUsage;
            return TORVANE_ARGUMENTS_HELP;
        } else if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            *text = "torvane: unknown option " + ShownText_escaped(argument.toStdString()) + "\n" + kUsage;
            return TORVANE_ARGUMENTS_BAD;
        } else if (!package->isEmpty()) {
            *text = "torvane: one package at a time; " + ShownText_escaped(argument.toStdString()) +
                    " is one too many\n" + kUsage;
            return TORVANE_ARGUMENTS_BAD;
        } else if (argument.isEmpty()) {
            *text = std::string("torvane: an empty file name\n") + kUsage;
            return TORVANE_ARGUMENTS_BAD;
        } else {
            *package = argument;
        }
    }
    return TORVANE_ARGUMENTS_RUN;
}

int TorvaneApp_run(const TorvaneDlgServices &services, const QString &package) {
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
            if (!package.isEmpty()) {
                // Once the window shows, so that a refusal's box stands over it.
                QTimer::singleShot(0, &window, [&window, &package, &status] {
                    const QString refusal = window.ChoosePackage(package);
                    if (!refusal.isEmpty()) {
                        fprintf(stderr, "torvane: %s is not chosen: %s\n",
                                ShownText_escaped(package.toStdString()).c_str(), refusal.toStdString().c_str());
                        status = 1;
                    }
                });
            }
            window.exec();
        } else {
            status = 1;  // the "Error" box was shown
        }
        running.window = nullptr;
        break;
    }
    case SINGLE_INSTANCE_ACTIVATED:
        // The running tool's window came forward; it takes no package from another process.
        if (!package.isEmpty()) {
            const std::string said = "runs already and its window came forward; " +
                                     ShownText_escaped(package.toStdString()) +
                                     " was not handed to it: choose it there with Open, or drop it on the window";
            tellUser(services, "the tool " + said, "The tool " + said + ".", PROMPT_ICON_WARNING);
            status = 1;
        }
        break;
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
