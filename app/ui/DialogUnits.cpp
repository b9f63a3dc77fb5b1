/*
 * Converts dialog units into pixels from a font: a horizontal unit is a quarter of the font's
 * average letter width and a vertical unit an eighth of its height. DialogUnits_place shrinks the
 * font until a dialog of the given units fits the parent's screen less a window frame, sets it on
 * the window and returns the matching units. The frame is measured from visible windows or
 * estimated from style metrics. Centring and check-box mark scaling use the same frame and font
 * measures.
 */
#include "app/ui/DialogUnits.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

int horizontal(const DialogUnits &units, int du) {
    // Rounded to nearest: with charWidth 7, 10 units give 17.5, which becomes 18 pixels.
    return int(std::lround(du * units.charWidth / 4.0));
}
int vertical(const DialogUnits &units, int du) {
    return int(std::lround(du * units.charHeight / 8.0));
}

}  // namespace

DialogUnits DialogUnits_ofFont(const QFont &font) {
    const QFontMetrics metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters divided by 26 give twice the average width; adding 1 and halving rounds up at
    // half, e.g. a width of 364 gives 14, then 7.
    const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return DialogUnits{double(average), double(metrics.height())};
}

QRect DialogUnits_rect(const DialogUnits &units, int x, int y, int width, int height) {
    return QRect(horizontal(units, x), vertical(units, y), horizontal(units, width), vertical(units, height));
}

QSize DialogUnits_size(const DialogUnits &units, int width, int height) {
    return QSize(horizontal(units, width), vertical(units, height));
}

QMargins DialogUnits_frameMargins(const QWidget *window) {
    const auto frameOf = [](const QWidget *shown) {
        const QRect frame = shown->frameGeometry();
        const QRect inside = shown->geometry();
        return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                        frame.bottom() - inside.bottom());
    };
    // A shown window whose frame differs from its geometry is measured directly; otherwise another
    // visible framed top-level window is measured, and only then the style's metrics are used as
    // an estimate.
    if (window != nullptr && window->isVisible() && window->frameGeometry() != window->geometry()) {
        return frameOf(window);
    }
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && other->frameGeometry() != other->geometry()) {
            return frameOf(other);
        }
    }
    const QStyle *style = window != nullptr ? window->style() : QApplication::style();
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    return QMargins(border, title, border, border);
}

QSize DialogUnits_availableSize(const QWidget *parent) {
    QScreen *screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        // With no screen the size is unlimited, so the fitting loop keeps the font as given.
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    const QMargins frame = DialogUnits_frameMargins(parent != nullptr ? parent->window() : nullptr);
    return screen->availableGeometry().size().shrunkBy(frame);
}

DialogUnits DialogUnits_place(QWidget *window, const QFont &font, int width, int height) {
    const QFont fitting = DialogUnits_fittingFont(font, width, height,
                                                  DialogUnits_availableSize(window->parentWidget()));
    window->setFont(fitting);
    return DialogUnits_ofFont(fitting);
}

void DialogUnits_centre(QWidget *window) {
    QScreen *screen = window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QMargins frame = DialogUnits_frameMargins(window);
    const QSize outer = window->size().grownBy(frame);
    // When the window is larger than the area, max pins it to the area's top-left corner instead
    // of a negative offset.
    const int left = std::max(area.left(), area.left() + (area.width() - outer.width()) / 2);
    const int top = std::max(area.top(), area.top() + (area.height() - outer.height()) / 2);
    // The window's own rectangle, inside its frame.
    window->setGeometry(QRect(QPoint(left + frame.left(), top + frame.top()), window->size()));
}

namespace {

// Draws the marks of check boxes at the scale of their font against the application's.
class ShrinkingMarks final : public QProxyStyle {
public:
    ShrinkingMarks() : QProxyStyle(QApplication::style()->name()) {}
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if (widget == nullptr ||
            (metric != PM_IndicatorWidth && metric != PM_IndicatorHeight && metric != PM_CheckBoxLabelSpacing)) {
            return size;
        }
        const double own = QFontInfo(widget->font()).pointSizeF();
        const double normal = QFontInfo(QApplication::font()).pointSizeF();
        // Marks are only shrunk: fonts at or above the application's size, and sizes that report
        // no positive point value, keep the style's metric.
        if (own <= 0.0 || normal <= 0.0 || own >= normal) {
            return size;
        }
        // Scaled by the point ratio, e.g. a 13-pixel indicator at 6 pt against 9 pt becomes 9,
        // never below 1.
        return std::max(1, int(std::lround(size * own / normal)));
    }
};

}  // namespace

void DialogUnits_shrinkMarks(QWidget *window) {
    auto *style = new ShrinkingMarks;
    // Parented to the window, so the style is deleted with it and outlives the boxes that use it.
    style->setParent(window);
    for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
        box->setStyle(style);
    }
}

QFont DialogUnits_fittingFont(const QFont &font, int width, int height, const QSize &available) {
    constexpr double kSmallestPoints = 4.0;
    QFont fitting = font;
    double points = QFontInfo(font).pointSizeF();
    for (;;) {
        const QSize size = DialogUnits_size(DialogUnits_ofFont(fitting), width, height);
        // Stops at 4 points even when the dialog still does not fit.
        if ((size.width() <= available.width() && size.height() <= available.height()) || points <= kSmallestPoints) {
            return fitting;
        }
        // Steps down 0.25 points at a time; from 9 points, 4 points is reached after 20 steps.
        points = std::max(kSmallestPoints, points - 0.25);
        fitting.setPointSizeF(points);
    }
}
