// Rules of the focus scale: collecting the stop lines, encoder counts to
// slider positions, label texts and which stops are labelled, the distance
// at a position and its read-out, and the stored form.
#include <QtTest>

#include "lens/focusscalerules.h"

namespace {

// Gives both distances the same value. The text and the label flag are left to LabelStops or to
// the test itself.
DistanceStop Stop(int position, int cm) {
    DistanceStop s;
    s.distance1 = cm;
    s.distance2 = cm;
    s.focusPosition = position;
    return s;
}

// Stops at slider positions 0 (45 cm), 8000 (1 m) and 16000 (infinity), labelled.
std::vector<DistanceStop> ThreeStops() {
    std::vector<DistanceStop> stops{Stop(0, 45), Stop(8000, 100), Stop(16000, kInfinityDistance)};
    stops[2].distance1 = kInfinityDistance;
    LabelStops(stops, true);
    return stops;
}

}  // namespace

// The rules work on a plain vector of DistanceStop that passes through stages: collected with raw
// encoder counts, rescaled to slider positions, labelled, then read out or stored. The tests
// mostly enter at one stage with hand-made stops. focusPosition holds a count before
// ScaleStopsToSlider and a slider value after it, so the order of the stages matters.
class TestFocusScaleRules : public QObject {
    Q_OBJECT
private slots:
    void collectsUntilInfinityStop();
    void collectorLines_data();
    void collectorLines();
    void collectorKeepsFiftyStops();
    void fileLinesIgnoreTheirFirstField();
    void sliderPositions_data();
    void sliderPositions();
    void labelTexts_data();
    void labelTexts();
    void labelledStops_data();
    void labelledStops();
    void relabelKeepsWhichStopsAreLabelled();
    void readout_data();
    void readout();
    void unlabelledStopsAreSkippedWhenInterpolating();
    void storedEntryRoundTrip_data();
    void storedEntryRoundTrip();
    void storedScale();
    void storedScaleSkipsWhatCannotBeRead();
    void storedScaleKeepsFiftyStops();
    void keys();
};

// Collected means the line added a stop and more may follow; Finished means the list is complete
// and gathering is over. The fields are hex: 002D is 45 cm and 03E8 is count 1000. The infinity
// stop is itself kept, so three lines give three stops.
void TestFocusScaleRules::collectsUntilInfinityStop() {
    DistanceStopCollector c;
    c.Start();
    QCOMPARE(c.Feed("$:002D:002D:03E8").outcome, DistanceStopCollector::Outcome::Collected);
    QCOMPARE(c.Feed("$:0064:0064:1388").outcome, DistanceStopCollector::Outcome::Collected);
    QVERIFY(c.Gathering());
    // Both distances FFFF: the last stop, which ends the list.
    QCOMPARE(c.Feed("$:FFFF:FFFF:23E8").outcome, DistanceStopCollector::Outcome::Finished);
    QVERIFY(!c.Gathering());
    QCOMPARE(c.Stops().size(), std::size_t(3));
    QCOMPARE(c.Stops()[0].distance2, 45);
    QCOMPARE(c.Stops()[0].focusPosition, 1000);
    QVERIFY(c.Stops()[2].IsInfinity());
    // The adapter's "DONE" after it finds nobody collecting.
    QCOMPARE(c.Feed("$:DONE").outcome, DistanceStopCollector::Outcome::Ignored);
    QCOMPARE(c.Stops().size(), std::size_t(3));
}

// The started flag tells that the line itself opened the collection, so it stays false when
// Start() was called before. The outcome travels as an int, a type Qt Test can store and print
// without knowing the enum.
void TestFocusScaleRules::collectorLines_data() {
    QTest::addColumn<bool>("gathering");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("gatheringAfter");
    using O = DistanceStopCollector::Outcome;
    QTest::newRow("DONE ends a collection") << true << "$:DONE" << false << int(O::Finished) << false;
    QTest::newRow("DONE alone means nothing") << false << "$:DONE" << false << int(O::Ignored) << false;
    QTest::newRow("ERR25") << true << "$:ERR25" << false << int(O::NoFocusScale) << false;
    QTest::newRow("ERR26") << true << "$:ERR26" << false << int(O::SlowModeOnly) << false;
    QTest::newRow("another error is ignored") << true << "$:ERR7" << false << int(O::Ignored) << true;
    // The adapter's own button starts a read the program did not ask for.
    QTest::newRow("stop while idle starts") << false << "$:0064:0064:1388" << true << int(O::Collected) << true;
    // This error line opens a collection when idle and closes it in the same call: started is
    // true, yet gathering is false afterwards.
    QTest::newRow("ERR25 while idle") << false << "$:ERR25" << true << int(O::NoFocusScale) << false;
    QTest::newRow("unreadable stop") << true << "$:0064:zz:1388" << false << int(O::Ignored) << true;
    QTest::newRow("field missing") << true << "$:0064:1388" << false << int(O::Ignored) << true;
    // The end of the list takes FFFF in both distances; with one alone the line is collected as an
    // ordinary stop.
    QTest::newRow("one distance FFFF is no end") << true << "$:0064:FFFF:1388" << false << int(O::Collected) << true;
}

void TestFocusScaleRules::collectorLines() {
    QFETCH(bool, gathering);
    QFETCH(QString, line);
    QFETCH(bool, started);
    QFETCH(int, outcome);
    QFETCH(bool, gatheringAfter);
    DistanceStopCollector c;
    if (gathering) c.Start();
    const auto r = c.Feed(line.toStdString());
    QCOMPARE(r.started, started);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(c.Gathering(), gatheringAfter);
}

void TestFocusScaleRules::collectorKeepsFiftyStops() {
    DistanceStopCollector c;
    c.Start();
    // The first arg fills both %1 places, so the two distances are equal. The numbers are unpadded
    // lower-case hex: i = 49 gives $:95:95:1ea.
    for (int i = 0; i < 60; ++i)
        c.Feed(QStringLiteral("$:%1:%1:%2").arg(100 + i, 0, 16).arg(i * 10, 0, 16).toStdString());
    // At the limit new stops are dropped and the earlier ones stay: the last one kept is the
    // fiftieth, i = 49, with 100 + 49 = 149 cm.
    QCOMPARE(c.Stops().size(), std::size_t(kMaxDistanceStops));
    QCOMPARE(c.Stops().back().distance2, 149);
    // With no room left, the infinity stop still ends the list.
    QCOMPARE(c.Feed("$:FFFF:FFFF:3000").outcome, DistanceStopCollector::Outcome::Finished);
    QCOMPARE(c.Stops().size(), std::size_t(kMaxDistanceStops));
}

// File lines go by what follows the first field, whatever that field holds. Unlike Feed,
// FeedFileLine ignores an error line and does not open a collection by itself, so Start() has to
// come first.
void TestFocusScaleRules::fileLinesIgnoreTheirFirstField() {
    DistanceStopCollector c;
    c.Start();
    QCOMPARE(c.FeedFileLine(QStringLiteral("x:002D:002D:0000")).outcome, DistanceStopCollector::Outcome::Collected);
    QCOMPARE(c.FeedFileLine(QStringLiteral("no fields")).outcome, DistanceStopCollector::Outcome::Ignored);
    QCOMPARE(c.FeedFileLine(QStringLiteral("$:ERR25")).outcome, DistanceStopCollector::Outcome::Ignored);
    QVERIFY(c.Gathering());
    QCOMPARE(c.FeedFileLine(QStringLiteral("stop:DONE")).outcome, DistanceStopCollector::Outcome::Finished);
    // After the end of the list, further lines start nothing.
    const auto after = c.FeedFileLine(QStringLiteral("$:0064:0064:0100"));
    QVERIFY(!after.started);
    QCOMPARE(c.Stops().size(), std::size_t(1));
}

// A position becomes (count - first count) x 16383 / (fmax - first count). The first stop, not
// fmin, is the zero point: with fmin 0 the stop at 1000 still lands on 0.
void TestFocusScaleRules::sliderPositions_data() {
    QTest::addColumn<QList<int>>("raw");
    QTest::addColumn<QString>("focusRange");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QList<int>>("positions");
    QTest::newRow("first stop to fmax spans the slider")
        << QList<int>{1000, 9192} << "fmin:0 fmax:9192 current:0" << true << QList<int>{0, 16383};
    // (5096 - 1000) x 16383 / 8192 = 8191.5: truncated.
    QTest::newRow("truncates") << QList<int>{1000, 5096, 9192} << "fmin:0 fmax:9192" << true
                               << QList<int>{0, 8191, 16383};
    // When fmax - first count would be 0 or negative, the scaling returns false and leaves the raw
    // counts untouched, so the result tells the caller which kind of number the stops hold.
    QTest::newRow("empty range") << QList<int>{1000, 1000} << "fmin:0 fmax:1000" << false << QList<int>{1000, 1000};
    QTest::newRow("fmax below first stop")
        << QList<int>{1000, 1200} << "fmin:0 fmax:900" << false << QList<int>{1000, 1200};
    QTest::newRow("no fmax") << QList<int>{1000, 9192} << "ERR5" << false << QList<int>{1000, 9192};
}

void TestFocusScaleRules::sliderPositions() {
    QFETCH(QList<int>, raw);
    QFETCH(QString, focusRange);
    QFETCH(bool, drawn);
    QFETCH(QList<int>, positions);
    std::vector<DistanceStop> stops;
    for (int p : raw) stops.push_back(Stop(p, 100));
    const auto fmax = FocusRangeMaximum(focusRange);
    // The test for a value must come first: && keeps *fmax from being read when the range text had
    // no fmax. The stops are changed in place.
    QCOMPARE(fmax.has_value() && ScaleStopsToSlider(stops, *fmax), drawn);
    QList<int> got;
    for (const auto& s : stops) got << s.focusPosition;
    QCOMPARE(got, positions);
}

// The number of decimals falls as the distance grows, with separate limits per unit: metres have
// two at 1.00, one at 1.2 and none at 100, while feet have two at 3.94, one at 6.6 and none at 16.
// Feet are cm / 30.48, so 45 gives 1.476, shown as 1.48.
void TestFocusScaleRules::labelTexts_data() {
    QTest::addColumn<int>("cm");
    QTest::addColumn<QString>("metres");
    QTest::addColumn<QString>("feet");
    QTest::newRow("45 cm") << 45 << "0.45"
                           << "1.48";
    QTest::newRow("120 cm") << 120 << "1.2"
                            << "3.94";
    QTest::newRow("200 cm") << 200 << "2.0"
                            << "6.6";
    QTest::newRow("500 cm") << 500 << "5.0"
                            << "16";
    QTest::newRow("1500 cm") << 1500 << "15.0"
                             << "49";
    QTest::newRow("10000 cm") << 10000 << "100"
                              << "328";
    // The boundaries of the table belong to the row below them.
    QTest::newRow("exactly 1 m") << 100 << "1.00"
                                 << "3.28";
    QTest::newRow("30 cm, under a foot") << 30 << "0.30"
                                         << "0.98";
    QTest::newRow("infinity") << kInfinityDistance << "\u221E"
                              << "\u221E";
}

void TestFocusScaleRules::labelTexts() {
    QFETCH(int, cm);
    QFETCH(QString, metres);
    QFETCH(QString, feet);
    QCOMPARE(DistanceLabelText(cm, true), metres);
    QCOMPARE(DistanceLabelText(cm, false), feet);
}

// A stop goes without a label when its text equals that of a labelled stop just before it, or when
// it is the second stop and lies less than 60 after the first.
void TestFocusScaleRules::labelledStops_data() {
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QList<int>>("cms");
    QTest::addColumn<bool>("metric");
    QTest::addColumn<QList<int>>("ticks");  // 0 for an unlabelled stop
    QTest::newRow("all labelled") << QList<int>{0, 5000, 16383} << QList<int>{45, 100, kInfinityDistance} << true
                                  << QList<int>{0, 5000, 16383};
    // 5.0 m and 5.04 m both read "5.0".
    QTest::newRow("repeated text") << QList<int>{0, 4000, 4100, 16383} << QList<int>{45, 500, 504, kInfinityDistance}
                                   << true << QList<int>{0, 4000, 0, 16383};
    // In feet the same two read 16 and 17: both labelled.
    QTest::newRow("not repeated in feet")
        << QList<int>{0, 4000, 4100, 16383} << QList<int>{45, 500, 504, kInfinityDistance} << false
        << QList<int>{0, 4000, 4100, 16383};
    // A text is compared with the stop before only when that one is labelled.
    QTest::newRow("three alike") << QList<int>{0, 4000, 4100, 4200} << QList<int>{45, 500, 501, 502} << true
                                 << QList<int>{0, 4000, 0, 4200};
    // The texts 0.30 and 0.35 differ, so it is the gap of 59, one short of the limit, that takes
    // the label away.
    QTest::newRow("second stop too close")
        << QList<int>{0, 59, 8000} << QList<int>{30, 35, 100} << true << QList<int>{0, 0, 8000};
    QTest::newRow("second stop 60 after")
        << QList<int>{0, 60, 8000} << QList<int>{30, 35, 100} << true << QList<int>{0, 60, 8000};
    QTest::newRow("closeness only for the second")
        << QList<int>{0, 100, 120} << QList<int>{30, 35, 40} << true << QList<int>{0, 100, 120};
}

void TestFocusScaleRules::labelledStops() {
    QFETCH(QList<int>, positions);
    QFETCH(QList<int>, cms);
    QFETCH(bool, metric);
    QFETCH(QList<int>, ticks);
    std::vector<DistanceStop> stops;
    for (int i = 0; i < positions.size(); ++i) stops.push_back(Stop(positions[i], cms[i]));
    LabelStops(stops, metric);
    // The tick array keeps one entry per stop, so an unlabelled stop leaves a 0 instead of
    // shifting the ones after it.
    const std::vector<int> got = DistanceTickArray(stops);
    QCOMPARE(QList<int>(got.begin(), got.end()), ticks);
    for (const auto& s : stops) QCOMPARE(s.text.isEmpty(), !s.labelled);
}

// LabelStops decides which stops carry a label; RelabelStops only rewrites the texts of those that
// do. The ticks therefore stay put when the unit changes, while a fresh LabelStops in feet would
// give the third stop a label.
void TestFocusScaleRules::relabelKeepsWhichStopsAreLabelled() {
    std::vector<DistanceStop> stops{Stop(0, 45), Stop(4000, 500), Stop(4100, 504), Stop(16383, kInfinityDistance)};
    LabelStops(stops, true);
    RelabelStops(stops, false);
    QCOMPARE(stops[1].text, QStringLiteral("16"));
    QVERIFY(!stops[2].labelled);  // would read "17" in feet, but stays unlabelled
    QVERIFY(stops[2].text.isEmpty());
    QCOMPARE(stops[3].text, QStringLiteral("\u221E"));
}

// Between two labelled stops the distance runs in a straight line: at 4000, half way from 45 to
// 100 cm, it is 72.5 cm, shown as 0.725m or 72.5 / 30.48 = 2.38ft. The read-out has its own
// decimals: 45 cm is 0.450m here but 0.45 on a label.
void TestFocusScaleRules::readout_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("metric");
    QTest::addColumn<QString>("text");
    QTest::newRow("first stop") << 0 << true << "0.450m";
    QTest::newRow("half way to 1 m") << 4000 << true << "0.725m";
    QTest::newRow("at 1 m") << 8000 << true << "1.00m";
    // Towards infinity the last finite stop's distance runs up to 100 times.
    QTest::newRow("half way to infinity") << 12000 << true << "50.5m";
    QTest::newRow("infinity stop") << 16000 << true << "\u221E";
    QTest::newRow("beyond infinity") << 16383 << true << "\u221E";
    QTest::newRow("feet") << 4000 << false << "2.38ft";
    QTest::newRow("feet at 1 m") << 8000 << false << "3.28ft";
    // 727 of the 8000 positions towards infinity: 100 + 9900 x 727 / 8000 = 999.7 cm, which is
    // 32.8 ft.
    QTest::newRow("feet, one decimal") << 8727 << false << "32.8ft";
    QTest::newRow("feet, no decimals") << 15900 << false << "324ft";
}

void TestFocusScaleRules::readout() {
    QFETCH(int, position);
    QFETCH(bool, metric);
    QFETCH(QString, text);
    const DistanceReadout r = MakeDistanceReadout(DistanceFromPosition(ThreeStops(), position), metric);
    QCOMPARE(r.text, text);
    QCOMPARE(r.infinity, text == QStringLiteral("\u221E"));
}

void TestFocusScaleRules::unlabelledStopsAreSkippedWhenInterpolating() {
    // No scale: the number form, 0.
    QCOMPARE(DistanceFromPosition({}, 500), 0.0f);
    QCOMPARE(MakeDistanceReadout(0, true).text, QStringLiteral("0.000m"));
    // The unlabelled middle stop (its text repeats) does not bend the line.
    std::vector<DistanceStop> stops{Stop(0, 100), Stop(1000, 104), Stop(2000, 200), Stop(3000, kInfinityDistance)};
    LabelStops(stops, true);
    QCOMPARE(stops[1].labelled, true);  // 1.0 vs "1.00": differ
    // LabelStops gave this stop a label, so the flag is cleared by hand. With the label the
    // distance at 1000 would be 104; without it the line runs from 100 at 0 to 200 at 2000 and
    // gives 150.
    stops[1].labelled = false;
    QCOMPARE(DistanceFromPosition(stops, 1000), 150.0f);
    QCOMPARE(DistanceFromPosition(stops, 1500), 175.0f);
}

void TestFocusScaleRules::storedEntryRoundTrip_data() {
    QTest::addColumn<int>("cm");
    QTest::addColumn<int>("position");
    QTest::newRow("near") << 45 << 0;
    QTest::newRow("middle") << 1500 << 8191;
    QTest::newRow("infinity at the end") << kInfinityDistance << 16383;
    // An entry does not clamp: a position past the slider's end at 16383 comes back as it was.
    QTest::newRow("beyond the slider") << 300 << 70000;
}

void TestFocusScaleRules::storedEntryRoundTrip() {
    QFETCH(int, cm);
    QFETCH(int, position);
    DistanceStop s = Stop(position, cm);
    s.labelled = true;
    const QString entry = SerializeDistanceStop(s);
    // Eight hex digits, ".", at least four, upper case; not the numbers in the clear.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}\\.[0-9A-F]{4,8}$")).match(entry).hasMatch(),
             qPrintable(entry));
    QVERIFY(!entry.startsWith(QStringLiteral("%1").arg(cm, 8, 16, QLatin1Char('0')).toUpper()));
    const auto back = DeserializeDistanceStop(entry);
    // QVERIFY leaves the test when the optional is empty, before the lines below read through it.
    QVERIFY(back);
    QCOMPARE(back->distance2, cm);
    QCOMPARE(back->focusPosition, position);
}

// Unlabelled stops are lost in a store and load: the third, 504 cm, reads 5.0 like the one before
// it and has no label. The indexes shift with it, so loaded[2] is the fourth stop.
void TestFocusScaleRules::storedScale() {
    std::vector<DistanceStop> stops{Stop(0, 45), Stop(4000, 500), Stop(4100, 504), Stop(16383, kInfinityDistance)};
    LabelStops(stops, true);
    const QString value = SerializeFocusScale(stops);
    // The unlabelled third stop leaves an empty entry; every entry ends with ":".
    const QStringList entries = value.split(QLatin1Char(':'));
    QCOMPARE(entries.size(), 5);
    QVERIFY(entries[2].isEmpty());
    QVERIFY(entries[4].isEmpty());
    const auto loaded = DeserializeFocusScale(value);
    QCOMPARE(loaded.size(), std::size_t(3));
    QCOMPARE(loaded[0].distance2, 45);
    QCOMPARE(loaded[1].focusPosition, 4000);
    QVERIFY(loaded[2].IsInfinity());
    QCOMPARE(loaded[2].focusPosition, 16383);
}

// Seven pieces go in: a readable stop, a word, a stop with distance 0, an empty piece, a negative
// position, a readable stop, and one more with no colon after it. An entry that cannot be used is
// passed over without giving up on the rest, which leaves two.
void TestFocusScaleRules::storedScaleSkipsWhatCannotBeRead() {
    DistanceStop zero = Stop(100, 0), a = Stop(0, 45), b = Stop(900, 300);
    zero.labelled = a.labelled = b.labelled = true;
    const QString value = SerializeDistanceStop(a) + ":nonsense:" + SerializeDistanceStop(zero) +
                          "::12.-4:" + SerializeDistanceStop(b) + ":" +
                          SerializeDistanceStop(b);  // after the last ":": ignored
    const auto loaded = DeserializeFocusScale(value);
    QCOMPARE(loaded.size(), std::size_t(2));
    QCOMPARE(loaded[0].distance2, 45);
    QCOMPARE(loaded[1].focusPosition, 900);
    QVERIFY(DeserializeFocusScale(QString()).empty());
}

// Loading has the same limit as collecting: of 55 entries the first fifty are kept, the last with
// 30 + 49 = 79 cm.
void TestFocusScaleRules::storedScaleKeepsFiftyStops() {
    QString value;
    for (int i = 0; i < 55; ++i) {
        DistanceStop s = Stop(i * 100, 30 + i);
        s.labelled = true;
        value += SerializeDistanceStop(s) + ":";
    }
    const auto loaded = DeserializeFocusScale(value);
    QCOMPARE(loaded.size(), std::size_t(kMaxDistanceStops));
    QCOMPARE(loaded.back().distance2, 79);
}

// The key closes the lens name with <, so a name that is the start of a longer one still gives a
// different key.
void TestFocusScaleRules::keys() {
    QCOMPARE(FocusScaleKey(QStringLiteral("Canon EF 50mm f/1.8 STM")),
             QStringLiteral("User:>Canon EF 50mm f/1.8 STM<"));
    // Both occurrences of the maker's name go, each with one space, so no double space is left in
    // the middle.
    QCOMPARE(LensNameWithoutMaker(QStringLiteral("Canon EF 50mm Canon f/1.8")), QStringLiteral("EF 50mm f/1.8"));
    QCOMPARE(LensNameWithoutMaker(QStringLiteral("Sigma 35mm")), QStringLiteral("Sigma 35mm"));
}

QTEST_GUILESS_MAIN(TestFocusScaleRules)
#include "test_focusscalerules.moc"
