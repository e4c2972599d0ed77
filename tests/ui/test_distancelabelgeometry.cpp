// Where the focus scale's labels and the infinity bar go. A slider 838 wide
// at (10, 24) with a 38 x 30 button, 16 pixels of gap and 10-pixel ticks:
// values 0..16383 map onto pixels 19..819, the tick row starts at y 24 + 46.
#include <QTest>

#include "ui/distancelabelgeometry.h"

namespace {

TrackBarMetrics Slider() {
    TrackBarMetrics m;
    m.width = 838;
    m.height = 64;
    m.maximum = 16383;
    m.tickSpacing = 16;
    m.tickHeight = 10;
    return m;
}
const QPoint kAt(10, 24);
constexpr int kRow = 24 + 46;

DistanceLabelSpot Spot(int position, bool labelled = true, QSize size = QSize(20, 15)) {
    return {position, labelled, size};
}

}  // namespace

class TestDistanceLabelGeometry : public QObject {
    Q_OBJECT
private slots:
    void alternatesAndLastBelow();
    void infinityBar_data();
    void infinityBar();
    void labelsAboveClearTheHandle();
};

void TestDistanceLabelGeometry::alternatesAndLastBelow() {
    // The second stop is unlabelled: the count of labelled stops decides.
    const auto l = DistanceLabelGeometry::Layout(
        Slider(), kAt,
        {Spot(0), Spot(50, false), Spot(4000), Spot(8000), Spot(12000), Spot(16000, true, QSize(14, 15))}, 1.0);
    QCOMPARE(l.labels.size(), std::size_t(6));
    QVERIFY(!l.labels[1]);
    // Centred on the stop's pixel: 10 + 19 - 10.
    QCOMPARE(l.labels[0]->left(), 19);
    QCOMPARE(l.labels[0]->bottom() + 1, kRow);    // above: bottom on the row
    QCOMPARE(l.labels[2]->top(), kRow + 10 + 1);  // below
    QCOMPARE(l.labels[3]->bottom() + 1, kRow);    // above again
    QCOMPARE(l.labels[4]->top(), kRow + 10 + 1);  // below
    QCOMPARE(l.labels[5]->top(), kRow + 10);      // last: always below, on the row's edge
    QCOMPARE(l.labels[5]->center().x(), 10 + TrackBarGeometry::PixelFromValue(Slider(), 16000) - 1);
}

void TestDistanceLabelGeometry::infinityBar_data() {
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("lastLabelled");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("bar");  // null: none
    const int p12000 = TrackBarGeometry::PixelFromValue(Slider(), 12000);
    QTest::newRow("from the last stop to the end")
        << 12000 << true << 1.0 << QRect(10 + p12000, kRow, 819 - p12000, 10);
    // 16000 lies 19 pixels before the end: too close at scale 1, ...
    QTest::newRow("too close to the end") << 16000 << true << 1.0 << QRect();
    // ... but not at half the scale.
    QTest::newRow("close, small scale") << 16000 << true << 0.5
                                        << QRect(10 + TrackBarGeometry::PixelFromValue(Slider(), 16000), kRow, 19, 10);
    QTest::newRow("last stop unlabelled") << 12000 << false << 1.0 << QRect();
}

void TestDistanceLabelGeometry::infinityBar() {
    QFETCH(int, last);
    QFETCH(bool, lastLabelled);
    QFETCH(double, scale);
    QFETCH(QRect, bar);
    const auto l = DistanceLabelGeometry::Layout(Slider(), kAt, {Spot(0), Spot(4000), Spot(last, lastLabelled)}, scale);
    QCOMPARE(l.infinityBar.value_or(QRect()), bar);
}

void TestDistanceLabelGeometry::labelsAboveClearTheHandle() {
    // A label above the ticks stays under the handle's bottom edge wherever
    // the handle stands, and a preset mark ends just inside its top.
    const TrackBarMetrics m = Slider();
    const auto l = DistanceLabelGeometry::Layout(m, kAt, {Spot(8000), Spot(16000)}, 1.0);
    const QRect handle = TrackBarGeometry::SliderButtonRect(m, 8000).translated(kAt);
    QVERIFY(!l.labels[0]->intersects(handle));
    const QRect mark = DistanceLabelGeometry::PresetMark(m, kAt, 8000, QSize(15, 15), 4);
    QCOMPARE(mark.bottom() + 1, kAt.y() + 4);
    QCOMPARE(mark.center().x(), kAt.x() + TrackBarGeometry::PixelFromValue(m, 8000));
}

QTEST_GUILESS_MAIN(TestDistanceLabelGeometry)
#include "test_distancelabelgeometry.moc"
