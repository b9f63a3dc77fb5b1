#include "app/AppIdentity.h"

#include "TorvaneConfig.h"
#include "base/TextUtil.h"

#include <QApplication>
#include <QDir>

void AppIdentity_apply() {
    const QString id = QString::fromLatin1(TorvaneConfig::kDesktopId);
    // On X11 the window class is (program name, application name); StartupWMClass in the menu entry names it.
    QApplication::setApplicationName(id);
    QApplication::setDesktopFileName(id);
    QApplication::setWindowIcon(AppIdentity_icon());
}

QIcon AppIdentity_icon() {
    QIcon icon;
    // Each file of the folder is one drawn size, named "<size>x<size>.png".
    const QDir sizes(QStringLiteral(":/torvane/icons/hicolor"));
    for (const QString &name : sizes.entryList(QDir::Files, QDir::Name)) {
        icon.addFile(sizes.filePath(name));
    }
    return icon;
}

std::string AppIdentity_versionLabel() {
    char label[64];
    Text_format(label, sizeof label, "%s%s%d", TorvaneConfig::kBuildBrand, "Version", kAppVersionNumber);
    return label;
}
