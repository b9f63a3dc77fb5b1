#include "app/DialogUnits.h"

#include <QFontMetricsF>

#include <cmath>

namespace {

int horizontal(const DialogUnits &units, int du) { return int(std::lround(du * units.charWidth / 4.0)); }
int vertical(const DialogUnits &units, int du) { return int(std::lround(du * units.charHeight / 8.0)); }

}  // namespace

DialogUnits DialogUnits_ofFont(const QFont &font) {
    const QFontMetricsF metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return DialogUnits{metrics.horizontalAdvance(letters) / 52.0, metrics.height()};
}

QRect DialogUnits_rect(const DialogUnits &units, int x, int y, int width, int height) {
    const int left = horizontal(units, x);
    const int top = vertical(units, y);
    return QRect(left, top, horizontal(units, x + width) - left, vertical(units, y + height) - top);
}

QSize DialogUnits_size(const DialogUnits &units, int width, int height) {
    return QSize(horizontal(units, width), vertical(units, height));
}
