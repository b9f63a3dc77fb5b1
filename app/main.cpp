// torvane: the desktop tool.
#include "app/AppIdentity.h"
#include "app/TorvaneApp.h"
#include "app/TorvaneDlg.h"
#include "app/ui/WindowLanguage.h"
#include "base/StandardFds.h"

#include <QApplication>

#include <csignal>

int main(int argc, char **argv) {
    // Closed standard descriptors would be handed to the log or the unit; nothing is opened before this.
    if (!StandardFds_ensureOpen()) {
        return 1;
    }
    // A write past the file-size limit fails with EFBIG, handled as a full disk, instead of ending the program
    // in the middle of an update.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    AppIdentity_apply();
    // The window speaks the user's language, as the locale picks it.
    const WindowLanguage language{QLocale()};
    return TorvaneApp_run(TorvaneDlg_platformServices(nullptr));
}
