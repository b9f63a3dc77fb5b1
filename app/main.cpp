// torvane: the desktop tool.
#include "app/AppIdentity.h"
#include "app/TorvaneApp.h"
#include "app/TorvaneDlg.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    AppIdentity_apply();
    return TorvaneApp_run(TorvaneDlg_platformServices(nullptr));
}
