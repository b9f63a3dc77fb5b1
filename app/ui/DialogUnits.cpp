#include "app/ui/DialogUnits.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

int horizontal(const DialogUnits &units, int du) {
    return int(std::lround(du * units.charWidth / 4.0));
}
int vertical(const DialogUnits &units, int du) {
    return int(std::lround(du * units.charHeight / 8.0));
}

}  // namespace

DialogUnits DialogUnits_ofFont(const QFont &font) {
    const QFontMetrics metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return DialogUnits{double(average), double(metrics.height())};
}

QRect DialogUnits_rect(const DialogUnits &units, int x, int y, int width, int height) {
    return QRect(horizontal(units, x), vertical(units, y), horizontal(units, width), vertical(units, height));
}

QSize DialogUnits_size(const DialogUnits &units, int width, int height) {
    return QSize(horizontal(units, width), vertical(units, height));
}

QSize DialogUnits_availableSize(const QWidget *parent) {
    QScreen *screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    QSize available = screen->availableGeometry().size();
    if (parent != nullptr && parent->isVisible()) {
        const QWidget *window = parent->window();
        available -= window->frameGeometry().size() - window->geometry().size();
    }
    return available;
}

DialogUnits DialogUnits_place(QWidget *window, const QFont &font, int width, int height) {
    const QFont fitting = DialogUnits_fittingFont(font, width, height,
                                                  DialogUnits_availableSize(window->parentWidget()));
    window->setFont(fitting);
    return DialogUnits_ofFont(fitting);
}

QFont DialogUnits_fittingFont(const QFont &font, int width, int height, const QSize &available) {
    constexpr double kSmallestPoints = 4.0;
    QFont fitting = font;
    double points = QFontInfo(font).pointSizeF();
    for (;;) {
        const QSize size = DialogUnits_size(DialogUnits_ofFont(fitting), width, height);
        if ((size.width() <= available.width() && size.height() <= available.height()) || points <= kSmallestPoints) {
            return fitting;
        }
        points = std::max(kSmallestPoints, points - 0.25);
        fitting.setPointSizeF(points);
    }
}
