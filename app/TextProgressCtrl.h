// The main window's progress bar: a bar that draws its text centred over itself, or its own percentage
// ("%d%%") when the text is empty. It repaints only when the filled width in pixels or the text changes,
// and at most once per frame (about 60 times a second) however fast positions arrive. Screen readers see a
// progress bar whose value is its whole percent and whose text is the text drawn.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class CTextProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget *parent = nullptr);

    // Stores the new position and returns the old one. Repaints when the filled width changes
    // ((position - lower) / (upper - lower) x client width, truncated toward zero) or, with no text, the
    // percentage shown.
    int64_t SetPos(int64_t position);
    // The bounds (a new bar has 0..100); the position stays where it is.
    void SetRange(int64_t lower, int64_t upper);
    // The text drawn over the bar (UTF-8 already); "" shows the percentage.
    void SetWindowText(const QString &text);

    int64_t pos() const { return position_; }
    int64_t lower() const { return lower_; }
    int64_t upper() const { return upper_; }
    QString text() const { return text_; }
    // Filled width in pixels for the present position, bounds and width.
    int filledWidth() const;
    // The text as drawn: the bar's text, or its percentage when the text is empty.
    QString shownText() const;
    // Whole percent of the present position within the bounds: the value screen readers are given.
    int percent() const { return percentAt(position_); }
    // Repaints asked for because the filled width or the text changed, and paints done (benchmarks).
    uint64_t repaintRequests() const { return repaintRequests_; }
    uint64_t paints() const { return paints_; }

signals:
    // The text drawn over the bar changed (its new value).
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Whole percent of position within the bounds (0 when the bounds are equal).
    int percentAt(int64_t position) const;
    // Repaints now, or at the end of the running frame when one was painted within it.
    void requestRepaint();

    int64_t position_ = 0;
    int64_t lower_ = 0;
    int64_t upper_ = 100;
    QString text_;
    int drawnWidth_ = 0;  // filled width at the last repaint request
    QTimer frame_;
    bool pendingRepaint_ = false;
    uint64_t repaintRequests_ = 0;
    uint64_t paints_ = 0;
};
