// The text progress bar and the window's layout in dialog units.
#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlg.h"
#include "app/ui/DialogUnits.h"
#include "platform/CurlHttp.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(TextProgressCtrl, RepaintsOnlyWhenTheFilledWidthOrTheTextChanges) {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.SetRange(0, 10000);
    bar.SetWindowText(QStringLiteral("updating"));
    struct Step {
        int64_t position;
        int64_t old;   // what SetPos returns
        int filled;    // pixels: position / 10000 x 200, truncated
        bool repaint;  // a repaint was asked for
    };
    const Step steps[] = {
        {49, 0, 0, false},                                                               // 0.98 px: still 0
        {50, 49, 1, true},                                                               // 1 px
        {99, 50, 1, false},                                                              // 1.98 px
        {5000, 99, 100, true},                                                           // half
        {5000, 5000, 100, false}, {10000, 5000, 200, true}, {20000, 10000, 200, false},  // past the end stays full
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.position);
        const uint64_t before = bar.repaintRequests();
        EXPECT_EQ(bar.SetPos(s.position), s.old);
        EXPECT_EQ(bar.filledWidth(), s.filled);
        EXPECT_EQ(bar.repaintRequests() - before, s.repaint ? 1u : 0u);
    }
    const uint64_t before = bar.repaintRequests();
    bar.SetWindowText(QStringLiteral("updating"));
    EXPECT_EQ(bar.repaintRequests(), before);
    bar.SetWindowText(QStringLiteral("Updated 1.00%"));
    EXPECT_EQ(bar.repaintRequests(), before + 1);
}

TEST(TextProgressCtrl, ShowsItsPercentageWithoutText) {
    CTextProgressCtrl bar;
    bar.resize(50, 20);
    struct Case {
        int64_t lower, upper, position;
        const char *shown;
    };
    const Case cases[] = {
        {0, 100, 0, "0%"},
        {0, 100, 37, "37%"},
        {0, 10000, 4567, "45%"},
        {1000, 3000, 2000, "50%"},
        {0, 0, 5, "0%"},                     // equal bounds: nothing to divide
        {0, 6000000000, 3000000000, "50%"},  // a download total beyond 32 bits
    };
    for (const Case &c : cases) {
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.position);
        EXPECT_EQ(bar.shownText().toStdString(), c.shown) << c.position;
    }
    // On a narrow bar the percentage changes within one pixel, and is repainted.
    bar.SetRange(0, 100);
    bar.SetPos(10);
    const uint64_t before = bar.repaintRequests();
    bar.SetPos(11);
    EXPECT_EQ(bar.filledWidth(), 5);
    EXPECT_EQ(bar.repaintRequests(), before + 1);
    bar.SetWindowText(QStringLiteral("text"));
    EXPECT_EQ(bar.shownText().toStdString(), "text");
}

TEST(TextProgressCtrl, AtMostOnePaintPerFrame) {
    CTextProgressCtrl bar;
    bar.resize(400, 20);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.SetRange(0, 400);
    const uint64_t before = bar.paints();
    for (int position = 1; position <= 400; ++position) {
        bar.SetPos(position);  // every call moves the filled width
    }
    QTest::qWait(0);
    // However many positions came in one turn of the event loop, they reach the screen together.
    EXPECT_LE(bar.paints() - before, 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.paints() - before >= 2; }, 5000));
}

TEST(DialogUnits, WindowKeepsItsProportionsAtAnyFontSize) {
    TorvaneDlgServices services;
    services.httpSession = []() -> std::unique_ptr<HttpSession> { return std::make_unique<CurlHttpSession>(); };
    const QFont original = QApplication::font();
    for (int points : {9, 18}) {
        SCOPED_TRACE(points);
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        CTorvaneDlg window(services);
        // The window is 282 x 250 units of its own 9-point font, whatever the application's font.
        const DialogUnits windowUnits = DialogUnits_ofFont(window.font());
        EXPECT_EQ(window.size(), DialogUnits_size(windowUnits, 282, 250));
        const QWidget *bar = window.findChild<QWidget *>(QStringLiteral("progress"));
        const QWidget *close = window.findChild<QWidget *>(QStringLiteral("buttonClose"));
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(bar->geometry(), DialogUnits_rect(windowUnits, 12, 185, 258, 16));
        EXPECT_EQ(close->geometry(), DialogUnits_rect(windowUnits, 194, 215, 84, 28));
        // Proportions: the bar spans 258 of 282 units, the buttons sit in the bottom eighth.
        EXPECT_NEAR(double(bar->width()) / window.width(), 258.0 / 282.0, 0.01);
        EXPECT_NEAR(double(close->y()) / window.height(), 215.0 / 250.0, 0.01);
    }
    QApplication::setFont(original);
}

TEST(DialogUnits, ScaleWithTheFont) {
    QFont small = QApplication::font();
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    const DialogUnits a = DialogUnits_ofFont(small);
    const DialogUnits b = DialogUnits_ofFont(large);
    EXPECT_NEAR(b.charHeight / a.charHeight, 2.0, 0.25);
    EXPECT_NEAR(double(DialogUnits_size(b, 282, 250).width()) / DialogUnits_size(a, 282, 250).width(), 2.0, 0.25);
    // Four horizontal units are one average character, eight vertical ones its height.
    EXPECT_NEAR(DialogUnits_size(a, 4, 8).width(), a.charWidth, 0.5);
    EXPECT_NEAR(DialogUnits_size(a, 4, 8).height(), a.charHeight, 0.5);
}

// A screen reader finds a progress bar whose value is the bar's whole percent and whose text is the text drawn.
TEST(TextProgressCtrl, ScreenReadersSeeItsValueAndText) {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    const struct {
        int64_t lower, upper, position;
        const char *text;
        int percent;
        const char *shown;
    } cases[] = {
        {0, 10000, 4567, "", 45, "45%"},
        {0, 10000, 10000, "Updated 100.00%", 100, "Updated 100.00%"},
        {0, 0, 0, "", 0, "0%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.position);
        bar.SetWindowText(QString::fromUtf8(c.text));
        QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(&bar);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface *value = seen->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toInt(), c.percent);
        EXPECT_EQ(value->minimumValue().toInt(), 0);
        EXPECT_EQ(value->maximumValue().toInt(), 100);
        EXPECT_EQ(seen->text(QAccessible::Value).toStdString(), c.shown);
    }
}
