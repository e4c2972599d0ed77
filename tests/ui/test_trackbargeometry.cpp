// Slider geometry without a display: value <-> pixel mapping, the rectangles
// the paint code and the owners' label placement rely on, and the ticks of
// each tick source. Expected numbers are worked out by hand from the layout
// (button 38 x 30 => track from pixel 19 to width - 19).

#include <QTest>

#include "ui/trackbargeometry.h"

namespace {

// Only the fields the tests vary are set here. Button size, tick spacing and tick height keep
// their TrackBarMetrics defaults, and the expected numbers below depend on those being 38 x 30, 10
// and 10, so changing a default shifts most rows. Note the order: maximum comes before the
// optional minimum.
TrackBarMetrics Make(int width, int maximum, int minimum = 0) {
    TrackBarMetrics m;
    m.width = width;
    // Taller than the preferred 50, so y = 60 is the first row outside the control in the hit
    // tests.
    m.height = 60;
    m.minimum = minimum;
    m.maximum = maximum;
    return m;
}

// Keeps the order and any repeats of the input, so comparing the result with a literal list also
// checks sorting and uniqueness.
QList<int> FirstSet(const std::vector<TrackBarTick>& ticks) {
    QList<int> out;
    for (const auto& t : ticks)
        if (!t.second) out.push_back(t.value);
    return out;
}

QList<int> SecondSet(const std::vector<TrackBarTick>& ticks) {
    QList<int> out;
    for (const auto& t : ticks)
        if (t.second) out.push_back(t.value);
    return out;
}

// An absent array and an empty one are different inputs, which a plain list column cannot express.
// The flag column carries that difference.
std::optional<std::vector<int>> Opt(const QList<int>& values, bool present) {
    if (!present) return std::nullopt;
    return std::vector<int>(values.begin(), values.end());
}

}  // namespace

class TestTrackBarGeometry : public QObject {
    Q_OBJECT

private slots:
    // Expected pixel = 19 + round((value - minimum) * (width - 38) / (maximum - minimum)), with
    // the value clamped to the range first. The trailing comments give the offset from pixel 19
    // before rounding.
    void pixelFromValue_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("pixel");
        // Focus slider at its designed width: 692 pixels of track.
        QTest::newRow("focus min") << 730 << 0 << 16383 << 0 << 19;
        QTest::newRow("focus max") << 730 << 0 << 16383 << 16383 << 711;
        QTest::newRow("focus middle") << 730 << 0 << 16383 << 8192 << 365;  // 346.02
        QTest::newRow("focus below range clamps") << 730 << 0 << 16383 << -100 << 19;
        QTest::newRow("focus above range clamps") << 730 << 0 << 16383 << 20000 << 711;
        QTest::newRow("aperture 3 of 10 rounds up") << 730 << 0 << 10 << 3 << 227;  // 207.6
        QTest::newRow("aperture 1 of 28") << 730 << 0 << 28 << 1 << 44;             // 24.71
        QTest::newRow("zoom max, no overflow") << 1460 << 0 << 65535 << 65535 << 1441;
        // One unit is 692 / 65535 = 0.01 pixel, which rounds to no movement.
        QTest::newRow("zoom 1 rounds down to the left end") << 730 << 0 << 65535 << 1 << 19;
        // The offset counts from the minimum: (15 - 10) * 92 / 10 = 46, and 19 + 46 = 65.
        QTest::newRow("nonzero minimum") << 130 << 10 << 20 << 15 << 65;  // track 19..111
        // With minimum equal to maximum the scale would divide by zero. The left end is the
        // expected answer.
        QTest::newRow("empty range") << 730 << 5 << 5 << 5 << 19;
        // At width 20 the right end would be 20 - 19 = 1, left of the left end. The track has no
        // length, so even the maximum stays at pixel 19.
        QTest::newRow("narrower than the button") << 20 << 0 << 10 << 10 << 19;
    }
    void pixelFromValue() {
        // QFETCH finds its column by name at run time, so a renamed variable needs the same name
        // in the _data method.
        QFETCH(int, width);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, pixel);
        // The columns run minimum, maximum but Make takes maximum first. All are ints, so a swap
        // would compile.
        QCOMPARE(TrackBarGeometry::PixelFromValue(Make(width, maximum, minimum), value), pixel);
    }

    void valueFromPixel_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("value");
        QTest::newRow("left of the track") << 730 << 16383 << 0 << 0;
        QTest::newRow("right of the track") << 730 << 16383 << 729 << 16383;
        QTest::newRow("far outside") << 730 << 16383 << 100000 << 16383;
        QTest::newRow("negative") << 730 << 16383 << -50 << 0;
        // An exact half rounds up.
        QTest::newRow("track middle") << 730 << 16383 << 365 << 8192;  // 346 * 16383 / 692 = 8191.5
        QTest::newRow("nearest aperture step") << 730 << 10 << 227 << 3;
        // Pixel 58 is 39 pixels into the track and a step is 69.2 pixels wide, so it lies past the
        // halfway point to step 1.
        QTest::newRow("aperture between steps rounds") << 730 << 10 << 58 << 1;  // 39/69.2 = 0.56
        // Without a track length there is nothing to divide by, and the minimum is expected.
        QTest::newRow("no track") << 20 << 10 << 15 << 0;
    }
    void valueFromPixel() {
        QFETCH(int, width);
        QFETCH(int, maximum);
        QFETCH(int, x);
        QFETCH(int, value);
        QCOMPARE(TrackBarGeometry::ValueFromPixel(Make(width, maximum), x), value);
    }

    // Where the track has at least a pixel per value every value survives the
    // trip; where values outnumber pixels every pixel does. Both directions
    // must also be monotonic, or a drag would jitter.
    void roundTrip_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::newRow("focus") << 730 << 0 << 16383;
        QTest::newRow("focus at scale 2") << 1460 << 0 << 16383;
        QTest::newRow("zoom") << 730 << 0 << 65535;
        QTest::newRow("aperture 10") << 730 << 0 << 10;
        QTest::newRow("aperture 28") << 730 << 0 << 28;
        // A range of 692 on 692 pixels is exactly one pixel per value, the boundary of the branch
        // in roundTrip.
        QTest::newRow("as many values as pixels") << 730 << 0 << 692;
        QTest::newRow("offset range") << 400 << -50 << 50;
    }
    void roundTrip() {
        QFETCH(int, width);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        const TrackBarMetrics m = Make(width, maximum, minimum);
        const int left = TrackBarGeometry::TrackLeft(m);
        const int right = TrackBarGeometry::TrackRight(m);
        QCOMPARE(TrackBarGeometry::PixelFromValue(m, minimum), left);
        QCOMPARE(TrackBarGeometry::PixelFromValue(m, maximum), right);
        // Chooses the direction that can be lossless. Aperture 10 has 69.2 pixels per step, so the
        // values are walked; focus has about 23.7 values per pixel, so the pixels are walked.
        if (right - left >= maximum - minimum) {
            int previous = -1;
            for (int v = minimum; v <= maximum; ++v) {
                const int x = TrackBarGeometry::PixelFromValue(m, v);
                // Strictly greater, so two values sharing a pixel fail as well as a step
                // backwards.
                QVERIFY2(x > previous, qPrintable(QString("value %1").arg(v)));
                QCOMPARE(TrackBarGeometry::ValueFromPixel(m, x), v);
                previous = x;
            }
        } else {
            // One below the minimum, so that the first pixel may yield the minimum itself, also
            // when that is negative.
            int previous = minimum - 1;
            for (int x = left; x <= right; ++x) {
                const int v = TrackBarGeometry::ValueFromPixel(m, x);
                QVERIFY2(v > previous, qPrintable(QString("pixel %1").arg(x)));
                QCOMPARE(TrackBarGeometry::PixelFromValue(m, v), x);
                previous = v;
            }
        }
    }

    void rectanglesAndHits() {
        TrackBarMetrics m = Make(730, 16383);
        // Button centred on the value's pixel, never leaving the control.
        QCOMPARE(TrackBarGeometry::SliderButtonRect(m, 0), QRect(0, 0, 38, 30));
        // Pixel 711 minus half the button is 692, and 692 + 38 = 730 ends flush with the control.
        QCOMPARE(TrackBarGeometry::SliderButtonRect(m, 16383), QRect(692, 0, 38, 30));
        // Tick row below the button plus the spacing; ticks centred on the pixel.
        QCOMPARE(TrackBarGeometry::TickRowTop(m), 40);
        QCOMPARE(TrackBarGeometry::TickRect(m, 0, 2), QRect(18, 40, 2, 10));
        // Half the width is an integer division: 19 - 3 / 2 = 18, the same left edge as for width
        // 2. Width 1 stays on pixel 19.
        QCOMPARE(TrackBarGeometry::TickRect(m, 0, 3), QRect(18, 40, 3, 10));
        QCOMPARE(TrackBarGeometry::TickRect(m, 0, 1), QRect(19, 40, 1, 10));
        // Tick row top 40 plus tick height 10.
        QCOMPARE(TrackBarGeometry::PreferredHeight(m), 50);
        // Stays in force for the groove, hit and drag checks below.
        m.tickSpacing = 2;
        QCOMPARE(TrackBarGeometry::TickRowTop(m), 32);
        // The groove runs through the button's centre from end pixel to end pixel.
        QCOMPARE(TrackBarGeometry::GrooveRect(m, 4), QRect(19, 13, 693, 4));

        const int value = 8192;  // pixel 365, button 346..383
        using Hit = TrackBarGeometry::Hit;
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(365, 15)), Hit::Button);
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(346, 0)), Hit::Button);
        // 384 and 345 are the first pixels outside the button on either side, which pins its edges
        // exactly.
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(384, 15)), Hit::TrackAfter);
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(345, 15)), Hit::TrackBefore);
        // Below the button its area no longer counts, and the value's own pixel is expected to
        // report the side after it.
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(365, 45)), Hit::TrackAfter);  // tick row
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(365, 60)), Hit::None);
        QCOMPARE(TrackBarGeometry::HitTest(m, value, QPoint(-1, 15)), Hit::None);

        // Grabbing the button 5 pixels right of its centre and moving to pixel
        // 205 puts the centre at 200, not at 205.
        QCOMPARE(TrackBarGeometry::DragValue(m, 205, 5), TrackBarGeometry::ValueFromPixel(m, 200));
        // Five pixels are about 118 focus units, so this proves the offset has an effect and the
        // check above is not met by ignoring it.
        QVERIFY(TrackBarGeometry::DragValue(m, 205, 5) != TrackBarGeometry::ValueFromPixel(m, 205));
    }

    void ticks_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("numTicks");
        QTest::addColumn<bool>("hasArray");
        QTest::addColumn<QList<int>>("array");
        QTest::addColumn<bool>("hasArray2");
        QTest::addColumn<QList<int>>("array2");
        QTest::addColumn<QList<int>>("first");
        QTest::addColumn<QList<int>>("second");
        // Serves both as the filler for an absent array and as an empty expected result.
        const QList<int> none;
        // 1000 is not a multiple of 300, so the end gets its own tick after 900.
        QTest::newRow("1: every frequency plus the end")
            << 1 << 1000 << 300 << 0 << false << none << false << none << QList<int>{0, 300, 600, 900, 1000} << none;
        QTest::newRow("1: end on a multiple drawn once")
            << 1 << 900 << 300 << 0 << false << none << false << none << QList<int>{0, 300, 600, 900} << none;
        // Five ticks make four gaps: 100 / 4 = 25.
        QTest::newRow("1: zero frequency spreads NumTicks")
            << 1 << 100 << 0 << 5 << false << none << false << none << QList<int>{0, 25, 50, 75, 100} << none;
        // A single tick leaves no gap to divide the range by, so none is expected.
        QTest::newRow("1: zero frequency, too few NumTicks")
            << 1 << 100 << 0 << 1 << false << none << false << none << none << none;
        QTest::newRow("1: arrays are not drawn") << 1 << 100 << 50 << 0 << true << QList<int>{10} << true
                                                 << QList<int>{20} << QList<int>{0, 50, 100} << none;
        // The repeated 0 collapses, -1 and 16384 fall just outside the range, and the frequency
        // and second array are ignored.
        QTest::newRow("3: array only, sorted, unique, in range")
            << 3 << 16383 << 256 << 25 << true << QList<int>{9000, 0, 4000, 0, -1, 16384} << true << QList<int>{20}
            << QList<int>{0, 4000, 9000} << none;
        // Frequency and NumTicks are no fallback for this source.
        QTest::newRow("3: no array, no ticks")
            << 3 << 16383 << 256 << 25 << false << none << false << none << none << none;
        QTest::newRow("4: initial aperture, every position")
            << 4 << 4 << 1 << 0 << false << none << false << none << QList<int>{0, 1, 2, 3, 4} << none;
        // For source 4 a first array replaces the evenly spaced ticks, while the second array is
        // reported separately as the second set.
        QTest::newRow("4: focus scale with preset mark")
            << 4 << 16383 << 0 << 25 << true << QList<int>{0, 0, 8000, 16383} << true << QList<int>{1234}
            << QList<int>{0, 8000, 16383} << QList<int>{1234};
        // Without a first array, source 4 falls back to the frequency ticks.
        QTest::newRow("4: plain ticks with preset mark")
            << 4 << 1024 << 256 << 25 << false << none << true << QList<int>{300} << QList<int>{0, 256, 512, 768, 1024}
            << QList<int>{300};
        QTest::newRow("4: mark outside the range dropped")
            << 4 << 10 << 0 << 0 << false << none << true << QList<int>{11} << none << none;
        QTest::newRow("unknown source draws nothing")
            << 2 << 100 << 10 << 0 << true << QList<int>{5} << true << QList<int>{6} << none << none;
    }
    void ticks() {
        QFETCH(int, source);
        QFETCH(int, maximum);
        QFETCH(int, frequency);
        QFETCH(int, numTicks);
        QFETCH(bool, hasArray);
        QFETCH(QList<int>, array);
        QFETCH(bool, hasArray2);
        QFETCH(QList<int>, array2);
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        const auto ticks = TrackBarGeometry::Ticks(source, 0, maximum, frequency, numTicks, Opt(array, hasArray),
                                                   Opt(array2, hasArray2));
        // The sets are compared separately, so a tick with the wrong flag fails, but the order
        // between the two sets is not checked.
        QCOMPARE(FirstSet(ticks), first);
        QCOMPARE(SecondSet(ticks), second);
    }

    void focusDefaultTicks() {
        // The focus slider's plain look: a tick every 256 units and one at the end.
        const auto v = TrackBarGeometry::FrequencyTicks(0, 16383, 256, 25);
        // Multiples 0 to 63 of 256 give 64 ticks, the last at 16128, and the end at 16383 makes
        // 65. NumTicks 25 plays no part while the frequency is nonzero.
        QCOMPARE(v.size(), size_t(65));
        QCOMPARE(v[1], 256);
        QCOMPARE(v[63], 16128);
        QCOMPARE(v.back(), 16383);
    }

    void stepValue_data() {
        QTest::addColumn<int>("value");
        // The rows need the LL suffix because QtTest requires each value to have exactly its
        // column's type.
        QTest::addColumn<qlonglong>("delta");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("expected");
        QTest::newRow("inside") << 100 << 5LL << 16383 << 105;
        QTest::newRow("clamped at the bottom") << 3 << -5LL << 16383 << 0;
        QTest::newRow("clamped at the top") << 16380 << 50LL << 16383 << 16383;
        // The delta does not fit a 32-bit int, so the sum has to be formed in a wider type before
        // it is clamped.
        QTest::newRow("huge step does not wrap") << 10 << 5000000000LL << 16383 << 16383;
    }
    void stepValue() {
        QFETCH(int, value);
        QFETCH(qlonglong, delta);
        QFETCH(int, maximum);
        QFETCH(int, expected);
        QCOMPARE(TrackBarGeometry::StepValue(value, delta, 0, maximum), expected);
    }
};

// Creates only a QCoreApplication, which is enough for value types such as QRect and QPoint. A
// test using widgets or pixmaps would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestTrackBarGeometry)
#include "test_trackbargeometry.moc"
