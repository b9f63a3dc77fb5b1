// torvane: the desktop tool.
#include "app/TorvaneApp.h"
#include "app/TorvaneDlg.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    QApplication::setApplicationName(QStringLiteral("torvane"));
    QApplication::setDesktopFileName(QStringLiteral("torvane"));
    return TorvaneApp_run(TorvaneDlg_platformServices(nullptr));
}
