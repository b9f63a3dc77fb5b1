#include "app/AppIdentity.h"

#include "TorvaneConfig.h"

#include <QApplication>
#include <QCoreApplication>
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
    //: The version label: %1 the build brand, %2 the version number.
    return QCoreApplication::translate("AppIdentity", "%1Version%2")
        .arg(QString::fromLatin1(TorvaneConfig::kBuildBrand))
        .arg(kAppVersionNumber)
        .toStdString();
}
