// Where the aperture slider's f-number labels go: centred under their
// positions, and the narrowest label stepping aside on a crowded scale when
// its neighbour is highlighted.
#include <QtTest>

#include "ui/aperturelabelgeometry.h"

class TestApertureLabelGeometry : public QObject {
    Q_OBJECT
private slots:
    void labelsCentredUnderTheirPositions();
    void narrowestStepsAside_data();
    void narrowestStepsAside();
    void narrowestStaysInsideTheGroup();
};

namespace {

// `steps` becomes the slider's maximum on a fixed width of 730, so more steps mean closer labels.
TrackBarMetrics Slider(int steps) {
    TrackBarMetrics m;
    m.width = 730;
    m.height = 64;
    m.maximum = steps;
    m.button = QSize(38, 30);
    m.tickSpacing = 2;
    m.tickHeight = 10;
    return m;
}

// Sizes for positions 1 to steps - 1, position p at index p - 1. The last position is left out
// because its label's size is passed to Row() separately. A `highlighted` of -1 or `steps`
// enlarges none of them.
std::vector<QSize> Sizes(int steps, int highlighted) {
    std::vector<QSize> sizes;
    for (int p = 1; p < steps; ++p) sizes.push_back(p == highlighted ? QSize(27, 14) : QSize(19, 10));
    return sizes;
}

// The slider's place in its parent; it turns slider pixels into the parent's coordinates, which
// the label rectangles use.
const QPoint kSliderPos(17, 24);

}  // namespace

void TestApertureLabelGeometry::labelsCentredUnderTheirPositions() {
    const TrackBarMetrics m = Slider(24);
    const ApertureLabelRow row = ApertureLabelGeometry::Row(m, kSliderPos, 764, Sizes(24, 5), QSize(40, 16), 5, 1.0);
    QCOMPARE(row.labels.size(), std::size_t(23));
    // Labels hang directly from the lower edge of the tick row.
    const int top = kSliderPos.y() + TrackBarGeometry::TickRowTop(m) + m.tickHeight;
    for (int p = 1; p <= 23; ++p) {
        const QRect r = row.labels[static_cast<std::size_t>(p - 1)];
        const int centre = kSliderPos.x() + TrackBarGeometry::PixelFromValue(m, p);
        // One pixel of tolerance, since QRect::center() rounds to whole pixels.
        QVERIFY2(std::abs(r.center().x() - centre) <= 1, qPrintable(QString::number(p)));
        QCOMPARE(r.top(), top);
    }
    // The unhighlighted labels of neighbouring positions never overlap.
    for (std::size_t i = 0; i + 1 < row.labels.size(); ++i) {
        // Index 3 pairs positions 4 and 5, index 4 pairs 5 and 6; the highlighted label is 27 wide
        // instead of 19 and may reach into both.
        if (i == 3 || i == 4) continue;  // beside the highlighted label 5
        QVERIFY(!row.labels[i].intersects(row.labels[i + 1]));
    }
    QCOMPARE(row.minLabel.top(), top);
    QVERIFY(!row.minLabelAside);
}

// The narrowest label moves only when the position just before it is highlighted and the scale is
// crowded: 27 of 28 and 31 of 32 do it, 23 of 24 does not.
void TestApertureLabelGeometry::narrowestStepsAside_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("highlighted");
    QTest::addColumn<bool>("aside");
    QTest::newRow("28 steps, next to the narrowest") << 28 << 27 << true;
    QTest::newRow("28 steps, one further") << 28 << 26 << false;
    QTest::newRow("28 steps, the narrowest itself") << 28 << 28 << false;
    QTest::newRow("32 steps, next to the narrowest") << 32 << 31 << true;
    QTest::newRow("24 steps leave room") << 24 << 23 << false;
    QTest::newRow("nothing highlighted") << 28 << -1 << false;
}

void TestApertureLabelGeometry::narrowestStepsAside() {
    QFETCH(int, steps);
    QFETCH(int, highlighted);
    QFETCH(bool, aside);
    const TrackBarMetrics m = Slider(steps);
    const double scale = 1.5;
    // The same scale with nothing highlighted gives the resting place to measure the shift from. A
    // parent width of 2000 keeps the right edge from limiting that shift.
    const ApertureLabelRow home =
        ApertureLabelGeometry::Row(m, kSliderPos, 2000, Sizes(steps, -1), QSize(40, 16), -1, scale);
    const ApertureLabelRow row =
        ApertureLabelGeometry::Row(m, kSliderPos, 2000, Sizes(steps, highlighted), QSize(40, 16), highlighted, scale);
    QCOMPARE(row.minLabelAside, aside);
    if (aside) {
        QCOMPARE(row.minLabel.topLeft() - home.minLabel.topLeft(), QPoint(11, 18));
        // Drawn lower, it clears the highlighted label's box.
        QVERIFY(!row.minLabel.intersects(row.labels[static_cast<std::size_t>(highlighted - 1)]) ||
                row.minLabel.top() > home.minLabel.top());
    } else {
        // Compares whole rectangles, so neither place nor size may change.
        QCOMPARE(row.minLabel, home.minLabel);
    }
    // Without labels there is nothing to step aside for.
    QVERIFY(!ApertureLabelGeometry::Row(m, kSliderPos, 2000, {}, QSize(40, 16), highlighted, scale).minLabelAside);
}

void TestApertureLabelGeometry::narrowestStaysInsideTheGroup() {
    const TrackBarMetrics m = Slider(28);
    // 17 + 730 + 5 = 752, too little room for the full step to the right. The label must end on
    // the parent's last pixel, 751, because QRect::right() is left + width - 1.
    const int parentWidth = kSliderPos.x() + m.width + 5;
    const ApertureLabelRow row =
        ApertureLabelGeometry::Row(m, kSliderPos, parentWidth, Sizes(28, 27), QSize(40, 16), 27, 1.0);
    QVERIFY(row.minLabelAside);
    QCOMPARE(row.minLabel.right(), parentWidth - 1);
}

QTEST_APPLESS_MAIN(TestApertureLabelGeometry)
#include "test_aperturelabelgeometry.moc"
