/*
 * Turns dialog-unit rectangles and sizes into pixels for one font: a horizontal unit is a quarter
 * of the font's average letter width, and a vertical unit is an eighth of its height.
 */
#include "app/DialogUnits.h"

#include <QFontMetrics>

#include <cmath>

namespace {

int horizontal(const DialogUnits &units, int du) { return int(std::lround(du * units.charWidth / 4.0)); }
int vertical(const DialogUnits &units, int du) { return int(std::lround(du * units.charHeight / 8.0)); }

}  // namespace

DialogUnits DialogUnits_ofFont(const QFont &font) {
    const QFontMetrics metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The width of the 52 letters divided by 26 is twice the average width; adding 1 and halving
    // rounds it. For example, 370 / 26 = 14, and (14 + 1) / 2 = 7.
    const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return DialogUnits{double(average), double(metrics.height())};
}

QRect DialogUnits_rect(const DialogUnits &units, int x, int y, int width, int height) {
    return QRect(horizontal(units, x), vertical(units, y), horizontal(units, width), vertical(units, height));
}

QSize DialogUnits_size(const DialogUnits &units, int width, int height) {
    return QSize(horizontal(units, width), vertical(units, height));
}
