/*
 * Tests TGauge in three ways: a table of single assignments, an order-of-assignment case, and the
 * pixels of a drawn bar. Each table case builds a fresh gauge, gives it its starting maximum and
 * progress, and shows it until it is exposed. Only then does it install a PaintCounter, so the
 * count holds just the repaints caused by the one assignment under test. After every case it
 * checks the progress, the range, the percentage, the text and whether a repaint happened.
 */
#include <QEvent>
#include <QTest>
#include <climits>
#include <gtest/gtest.h>

#include "wizard/qt/TGauge.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int Count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Count;
        // Returning false lets the paint still reach the gauge, so counting never stops the
        // drawing.
        return false;
    }
};

// The repaint column follows the shown percentage, not the stored progress. With a maximum of
// 1000, progress 0 to 9 stays at 0% and does not repaint, while 9 to 10 reaches 1% and does. A
// change of maximum repaints even when 100% stays 100%. INT_MAX-1 over INT_MAX must give 99,
// although (INT_MAX-1)*100 does not fit in an int.
TEST(Gauge, AssignmentsFollowTheClampingAndRepaintRules) {
    enum Op { SetProgress, SetMaxValue };
    const struct {
        const char* what;
        int startMax, startProgress;
        Op op;
        int value;
        int progress, max, percent;
        bool repainted;
        // The expected EInvalidOperation message, or nullptr when the assignment must not throw.
        const char* error;
    } cases[] = {
        {"progress moves the percentage", 100, 0, SetProgress, 42, 42, 100, 42, true, nullptr},
        {"same progress does nothing", 100, 42, SetProgress, 42, 42, 100, 42, false, nullptr},
        {"above the maximum clamps", 100, 0, SetProgress, 5000, 100, 100, 100, true, nullptr},
        {"below the minimum clamps", 100, 10, SetProgress, -7, 0, 100, 0, true, nullptr},
        {"clamped to the same value", 100, 100, SetProgress, 101, 100, 100, 100, false, nullptr},
        {"stored, percentage unchanged", 1000, 0, SetProgress, 9, 9, 1000, 0, false, nullptr},
        {"stored, percentage changes", 1000, 9, SetProgress, 10, 10, 1000, 1, true, nullptr},
        {"empty range clamps to zero", 0, 0, SetProgress, 10, 0, 0, 0, false, nullptr},
        {"same maximum does nothing", 100, 50, SetMaxValue, 100, 50, 100, 50, false, nullptr},
        {"larger maximum", 100, 50, SetMaxValue, 200, 50, 200, 25, true, nullptr},
        {"smaller maximum lowers progress", 100, 50, SetMaxValue, 20, 20, 20, 100, true, nullptr},
        {"repaints though still 100%", 100, 100, SetMaxValue, 50, 50, 50, 100, true, nullptr},
        {"zero maximum shows 0%", 100, 50, SetMaxValue, 0, 0, 0, 0, true, nullptr},
        {"large values do not overflow", INT_MAX, 0, SetProgress, INT_MAX - 1, INT_MAX - 1, INT_MAX,
         99, true, nullptr},
        {"negative maximum refused", 100, 50, SetMaxValue, -1, 50, 100, 50, false,
         "Value must be between 1 and 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TGauge gauge;
        gauge.resize(121, 25);
        gauge.SetMaxValue(c.startMax);
        gauge.SetProgress(c.startProgress);
        gauge.show();
        // Waiting for exposure lets the first paint of show() land before the counter is
        // installed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
        PaintCounter paints;
        gauge.installEventFilter(&paints);
        try {
            if (c.op == SetProgress)
                gauge.SetProgress(c.value);
            else
                gauge.SetMaxValue(c.value);
            // This is reached only without an exception, so a case that expects an error fails
            // here.
            EXPECT_EQ(c.error, nullptr);
        } catch (const EInvalidOperation& e) {
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(e.Message, c.error);
        }
        // These checks run after a refused assignment too, so a throw must leave every value as it
        // was.
        EXPECT_EQ(gauge.Progress(), c.progress);
        EXPECT_EQ(gauge.MaxValue(), c.max);
        EXPECT_EQ(gauge.MinValue(), 0);
        EXPECT_EQ(gauge.PercentDone(), c.percent);
        EXPECT_EQ(gauge.Text(), QString("%1%").arg(c.percent));
        EXPECT_EQ(paints.Count > 0, c.repainted);
    }
}

TEST(Gauge, FirstTransferEventClampsToTheEarlierMaximum) {
    // The progress handler assigns the progress before the maximum.
    TGauge gauge;
    gauge.SetProgress(40000);
    gauge.SetMaxValue(50000);
    // The default maximum clamps 40000 to 100; then 100 of 50000 is 0.2%, which shows as 0%.
    EXPECT_EQ(gauge.Progress(), 100);
    EXPECT_EQ(gauge.Text(), "0%");
    gauge.SetProgress(50000);
    gauge.SetMaxValue(50000);
    EXPECT_EQ(gauge.Text(), "100%");
}

TEST(Gauge, DrawsTheBarAndItsTextInvertedOverIt) {
    TGauge gauge;
    gauge.resize(121, 25);
    gauge.SetProgress(50);
    const QImage image = gauge.grab().toImage();
    // The inside of a 121-pixel width is columns 1 to 119. 119*50/100 rounds down to 59, so
    // columns 1 to 59 are bar and the split is column 60.
    const int split = 1 + 119 * 50 / 100;
    int whiteInBar = 0, blackInRest = 0;
    for (int y = 1; y < 24; ++y) {
        for (int x = 1; x < 120; ++x) {
            const int grey = qGray(image.pixel(x, y));
            // Light pixels in the bar and dark pixels past it can only come from the inverted
            // text.
            if (x < split && grey > 128) ++whiteInBar;
            if (x >= split && grey < 128) ++blackInRest;
        }
    }
    // The bar is black and the rest white, except where the centred "50%" crosses them.
    EXPECT_LT(qGray(image.pixel(4, 4)), 64);
    EXPECT_GT(qGray(image.pixel(116, 4)), 192);
    EXPECT_GT(whiteInBar, 0);
    EXPECT_GT(blackInRest, 0);
    // The border is one black line all round.
    for (const QPoint p : {QPoint(0, 12), QPoint(120, 12), QPoint(60, 0), QPoint(60, 24)}) {
        // These are the midpoints of the left, right, top and bottom edges.
        EXPECT_LT(qGray(image.pixel(p)), 64) << p.x() << "," << p.y();
    }
}

} // namespace
