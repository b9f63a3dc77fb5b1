// How the window names itself to the desktop: the menu entry's desktop file id as desktop file name and
// window class (the entry's StartupWMClass), and a window icon at every size the artwork ships.
#include "app/AppIdentity.h"

#include "TorvaneConfig.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(AppIdentity, WindowMatchesItsMenuEntry) {
    AppIdentity_apply();
    const QString id = QString::fromLatin1(TorvaneConfig::kDesktopId);
    EXPECT_EQ(QApplication::desktopFileName(), id);
    // The class part of the X11 window class.
    EXPECT_EQ(QApplication::applicationName(), id);

    QFile entry(QStringLiteral(TORVANE_SOURCE_DIR "/desktop/") + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("StartupWMClass=") + id));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=") + id));
}

TEST(AppIdentity, IconCarriesEverySizeThatShips) {
    const QIcon icon = AppIdentity_icon();
    const QList<QSize> available = icon.availableSizes();
    const QDir shipped(QStringLiteral(TORVANE_SOURCE_DIR "/res/icons/hicolor"));
    const QStringList sizes = shipped.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_FALSE(sizes.isEmpty());
    for (const QString &size : sizes) {
        const int side = size.section(QLatin1Char('x'), 0, 0).toInt();
        EXPECT_TRUE(available.contains(QSize(side, side))) << size.toStdString();
    }
    EXPECT_EQ(available.size(), sizes.size());
    AppIdentity_apply();
    EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), sizes.size());
}
