// Where the main window goes: a stored position is moved inside the screen's
// available area (a screen that was unplugged, a smaller one, a panel), and a
// window larger than the area is made to fit it.
#include <QtTest>

#include "ui/windowgeometry.h"

// Qt Test pairs each slot with the `_data` slot of the same name: the `_data` slot fills a table,
// and the plain slot runs once per row. Both functions under test take and return plain values, so
// the rows share no state and can be reordered or extended freely.
class TestWindowGeometry : public QObject {
    Q_OBJECT
private slots:
    // `placed` is the expected top-left corner. In the full area the largest allowed corner is
    // 1920 - 780 = 1140 across and 1080 - 700 = 380 down, and each axis is limited independently
    // of the other.
    void placeFrameInside_data() {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("placed");
        const QSize window(780, 700);
        const QRect full(0, 0, 1920, 1080);
        QTest::newRow("inside stays") << QPoint(100, 50) << window << full << QPoint(100, 50);
        QTest::newRow("touching the far corner stays") << QPoint(1140, 380) << window << full << QPoint(1140, 380);
        QTest::newRow("right edge out") << QPoint(1500, 50) << window << full << QPoint(1140, 50);
        QTest::newRow("bottom out") << QPoint(100, 1000) << window << full << QPoint(100, 380);
        QTest::newRow("left and top out") << QPoint(-300, -20) << window << full << QPoint(0, 0);
        QTest::newRow("on an unplugged second screen") << QPoint(2500, 300) << window << full << QPoint(1140, 300);
        QTest::newRow("panel at the top") << QPoint(100, 0) << window << QRect(0, 32, 1920, 1048) << QPoint(100, 32);
        // An area may start at negative coordinates. It ends at -1280 + 1280 = 0, so the largest
        // left edge is 0 - 780 = -780.
        QTest::newRow("second screen to the left")
            << QPoint(-100, 100) << window << QRect(-1280, 0, 1280, 1024) << QPoint(-780, 100);
        // When the frame exceeds the area, the top or left edge wins, so the title bar stays
        // reachable: 1354 does not fit in 1200, and y becomes 0.
        QTest::newRow("taller than the area")
            << QPoint(100, 300) << QSize(780, 1354) << QRect(0, 0, 1600, 1200) << QPoint(100, 0);
        QTest::newRow("larger than the area both ways")
            << QPoint(50, 50) << QSize(1700, 1300) << QRect(10, 20, 1600, 1200) << QPoint(10, 20);
    }
    void placeFrameInside() {
        QFETCH(QPoint, wanted);
        QFETCH(QSize, frame);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        QCOMPARE(PlaceFrameInside(wanted, frame, available), placed);
    }

    // `frameExtra` is what the frame adds around the window, so the limit for the window is the
    // area less that extra. The bar is 16 pixels in all rows.
    void fitWindowInside_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("frameExtra");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("fits") << QSize(780, 677) << QSize(4, 30) << QRect(0, 0, 1920, 1080) << QSize(780, 677);
        QTest::newRow("exactly fits") << QSize(780, 677) << QSize(0, 0) << QRect(0, 0, 780, 677) << QSize(780, 677);
        // The height is cut to 600 - 30 = 570. The lost height brings a vertical bar, so the width
        // grows by 16 to 796, which still fits in 800.
        QTest::newRow("too tall: shorter, wider by the bar")
            << QSize(780, 677) << QSize(0, 30) << QRect(0, 0, 800, 600) << QSize(796, 570);
        // The width limit is 800 - 20 = 780, already reached, so nothing is added for the bar.
        QTest::newRow("too tall, no room for the bar")
            << QSize(780, 677) << QSize(20, 30) << QRect(0, 0, 800, 600) << QSize(780, 570);
        QTest::newRow("too wide: narrower, taller by the bar")
            << QSize(1170, 500) << QSize(0, 0) << QRect(0, 0, 1024, 768) << QSize(1024, 516);
        // With both sides cut to the area, neither can grow for a bar.
        QTest::newRow("too large both ways")
            << QSize(1170, 1015) << QSize(0, 0) << QRect(0, 0, 1024, 768) << QSize(1024, 768);
    }
    void fitWindowInside() {
        QFETCH(QSize, wanted);
        QFETCH(QSize, frameExtra);
        QFETCH(QRect, available);
        QFETCH(QSize, fitted);
        QCOMPARE(FitWindowInside(wanted, frameExtra, available, 16), fitted);
    }
};

// No application object is created, which is enough for points, sizes and rectangles.
QTEST_APPLESS_MAIN(TestWindowGeometry)
#include "test_windowgeometry.moc"
