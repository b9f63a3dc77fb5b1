// torvane: the desktop tool.
#include "app/AppIdentity.h"
#include "app/TorvaneApp.h"
#include "app/TorvaneDlg.h"
#include "app/ui/WindowLanguage.h"
#include "base/StandardFds.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    // Closed standard descriptors would be handed to the log or the unit; nothing is opened before this.
    if (!StandardFds_ensureOpen()) {
        return 1;
    }
    // A write past the file-size limit fails with EFBIG, handled as a full disk, instead of ending the program
    // in the middle of an update.
    std::signal(SIGXFSZ, SIG_IGN);
    // The usage needs no display: asked for before any of Qt's options, it is printed before Qt starts.
    QStringList given;
    for (int i = 0; i < argc; ++i) {
        given << QString::fromLocal8Bit(argv[i]);
    }
    QString package;
    std::string text;
    if (TorvaneApp_readArguments(given, &package, &text) == TORVANE_ARGUMENTS_HELP) {
        fputs(text.c_str(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    AppIdentity_apply();
    // The window speaks the user's language, as the locale picks it.
    const WindowLanguage language{QLocale()};
    // Qt has taken its own options (-platform and the like); what is left is the tool's.
    switch (TorvaneApp_readArguments(QCoreApplication::arguments(), &package, &text)) {
    case TORVANE_ARGUMENTS_HELP:
        fputs(text.c_str(), stdout);
        return 0;
    case TORVANE_ARGUMENTS_BAD:
        fputs(text.c_str(), stderr);
        return 2;
    default:
        break;
    }
    return TorvaneApp_run(TorvaneDlg_platformServices(nullptr), package);
}
