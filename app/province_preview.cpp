// torvane-province-preview [INDEX...]: shows the province dialog over the map of the resources, with the given
// provinces ticked as if clicked, for looking at it and taking screenshots. Message boxes are real Qt boxes.
#include "app/DialogProvince.h"
#include "app/ui/QtPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    QPixmap map(QStringLiteral(":/torvane/map.png"));
    QtPrompt prompt(nullptr);
    CDialogProvince dialog(map, &prompt);
    for (int i = 1; i < argc; ++i) {
        int index = std::atoi(argv[i]);
        QCheckBox *box = dialog.findChild<QCheckBox *>(QStringLiteral("checkbox%1").arg(2000 + index));
        if (box != nullptr) {
            box->click();
        }
    }
    int result = dialog.exec();
    std::printf("result %d mode %d\n", result, static_cast<int>(dialog.provinceMode()));
    return 0;
}
