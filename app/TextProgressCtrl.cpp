#include "app/TextProgressCtrl.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOptionFrame>

#include <mutex>

namespace {

// One frame at 60 frames a second, rounded up so that no second holds more than 60 repaints.
constexpr int kFrameMs = 17;

// What a screen reader is told of the bar: a progress bar, its whole percent as its value, the text drawn.
class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(CTextProgressCtrl *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? bar()->shownText() : QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return bar()->percent(); }
    void setCurrentValue(const QVariant &) override {}  // the bar is read only
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    CTextProgressCtrl *bar() const { return static_cast<CTextProgressCtrl *>(widget()); }
};

QAccessibleInterface *progressAccessible(const QString &className, QObject *object) {
    if (className == QLatin1String("CTextProgressCtrl") && object != nullptr && object->isWidgetType()) {
        return new ProgressAccessible(static_cast<CTextProgressCtrl *>(object));
    }
    return nullptr;
}

}  // namespace

CTextProgressCtrl::CTextProgressCtrl(QWidget *parent) : QWidget(parent) {
    // Qt's accessibility asks each factory installed for every object; the bar's is installed once.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(&progressAccessible); });
    frame_.setSingleShot(true);
    frame_.setInterval(kFrameMs);
    connect(&frame_, &QTimer::timeout, this, [this] {
        if (pendingRepaint_) {
            pendingRepaint_ = false;
            update();
            frame_.start();
        }
    });
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CTextProgressCtrl::filledWidth() const {
    if (upper_ == lower_) {
        return 0;
    }
    // In floating point: bounds and positions span the whole 64-bit range of a download's byte counts.
    const double fraction = double(position_ - lower_) / double(upper_ - lower_);
    const double filled = fraction * width();
    if (filled <= 0) {
        return 0;
    }
    return filled >= double(width()) ? width() : int(filled);
}

int CTextProgressCtrl::percentAt(int64_t position) const {
    return upper_ == lower_ ? 0 : int(double(position - lower_) * 100.0 / double(upper_ - lower_));
}

QString CTextProgressCtrl::shownText() const {
    return text_.isEmpty() ? QString::asprintf("%d%%", percentAt(position_)) : text_;
}

int64_t CTextProgressCtrl::SetPos(int64_t position) {
    const int64_t old = position_;
    position_ = position;
    // Without a text the bar shows its percentage, which may change within one pixel of a narrow bar.
    const bool percentChanged = text_.isEmpty() && percentAt(position) != percentAt(old);
    if (filledWidth() != drawnWidth_ || percentChanged) {
        requestRepaint();
    }
    if (percentAt(position) != percentAt(old) && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percentAt(position));
        QAccessible::updateAccessibility(&event);
    }
    return old;
}

void CTextProgressCtrl::SetRange(int64_t lower, int64_t upper) {
    lower_ = lower;
    upper_ = upper;
    requestRepaint();
}

void CTextProgressCtrl::SetWindowText(const QString &text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    requestRepaint();
    emit textChanged(text_);
}

void CTextProgressCtrl::requestRepaint() {
    drawnWidth_ = filledWidth();
    ++repaintRequests_;
    if (frame_.isActive()) {
        pendingRepaint_ = true;
        return;
    }
    update();
    frame_.start();
}

void CTextProgressCtrl::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    drawnWidth_ = filledWidth();
}

void CTextProgressCtrl::paintEvent(QPaintEvent *) {
    ++paints_;
    QPainter painter(this);
    const QRect area = rect();
    const QPalette &colours = palette();
    const int filled = filledWidth();
    const QRect done(area.left(), area.top(), filled, area.height());
    const QRect rest(area.left() + filled, area.top(), area.width() - filled, area.height());
    painter.fillRect(done, colours.color(QPalette::Highlight));
    painter.fillRect(rest, colours.color(QPalette::Base));
    // The text in the bar's colours where it lies over the filled part, in the text colour elsewhere.
    const QString shown = shownText();
    painter.setClipRect(done);
    painter.setPen(colours.color(QPalette::HighlightedText));
    painter.drawText(area, Qt::AlignCenter, shown);
    painter.setClipRect(rest);
    painter.setPen(colours.color(QPalette::Text));
    painter.drawText(area, Qt::AlignCenter, shown);
    painter.setClipping(false);
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}
