// Rules of the aperture section: the f-number scale, the labels of the
// slider's positions, the aperture report, the lens status reading and the
// throttle.
#include <QtTest>

#include <atomic>
#include <cmath>

#include "lens/aperturerules.h"

// Checks the aperture rules against tables of inputs and expected results. Qt Test calls a slot
// once for each row built by the slot of the same name plus _data, and QFETCH takes that row's
// values by column name. No state passes between rows and no device is needed. The throttle check
// alone has no table, because there one level is carried on from call to call.
class TestApertureRules : public QObject {
    Q_OBJECT
private slots:
    void irisScale_data();
    void irisScale();
    void labelRows_data();
    void labelRows();
    void report_data();
    void report();
    void reading_data();
    void reading();
    void badReading_data();
    void badReading();
    void throttle();
};

void TestApertureRules::irisScale_data() {
    QTest::addColumn<double>("f");
    QTest::addColumn<int>("index");
    // Index 8 is f/1.0 and the f-number doubles every 16 steps: f/4.0 is two doublings on, 8 + 2 *
    // 16 = 40.
    QTest::newRow("f/1.0") << 1.0 << 8;
    QTest::newRow("f/2.0") << 2.0 << 24;
    QTest::newRow("f/4.0") << 4.0 << 40;
    QTest::newRow("f/16") << 16.0 << 72;
    // 8 + 16 * log2(22) is about 79.35, which rounds to 79.
    QTest::newRow("f/22 between 79 and 80, nearer 79") << 22.0 << 79;
    QTest::newRow("f/32") << 32.0 << 88;
    QTest::newRow("f/2.8 within tolerance") << 2.8 << 32;
    // The two ends differ: too small an f-number is held at 0, while one past index 127, about
    // f/173, gives -1 and not the last index.
    QTest::newRow("below the scale") << 0.5 << 0;
    QTest::newRow("beyond index 127") << 1000.0 << -1;
}

void TestApertureRules::irisScale() {
    QFETCH(double, f);
    QFETCH(int, index);
    QCOMPARE(GetIndexFromIris(f), index);
    // Rows whose f-number is only near a scale point stay out: index 79 is about f/21.7, further
    // from 22 than the 0.11 allowed. The test on index comes first so that -1 is not passed to
    // GetIrisFromIndex.
    if (index > 0 && std::fabs(GetIrisFromIndex(index) - f) <= f / 200) {
        // Exact points of the scale come back as themselves.
        QVERIFY(std::fabs(GetIrisFromIndex(GetIndexFromIris(GetIrisFromIndex(index))) - f) <= f / 200);
    }
}

void TestApertureRules::labelRows_data() {
    QTest::addColumn<double>("narrowest");
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("labels");
    // n steps give n - 1 labels, two indexes apart, without the narrowest itself. From f/22 at
    // index 79 the last label is index 77, 2^(69/16) = 19.9, and the first is index 79 - 46 = 33,
    // 3.0.
    QTest::newRow("f/22, 24 steps") << 22.0 << 24
                                    << QStringList{"3.0",  "3.2",  "3.5",  "3.8",  "4.2",  "4.6",  "5.0", "5.4",
                                                   "5.9",  "6.4",  "7.0",  "7.7",  "8.4",  "9.1",  "9.9", "10.8",
                                                   "11.8", "12.9", "14.1", "15.3", "16.7", "18.2", "19.9"};
    QTest::newRow("f/32, 28 steps") << 32.0 << 28 << QStringList{"3.1",  "3.4",  "3.7",  "4.0",  "4.4",  "4.8",  "5.2",
                                                                 "5.7",  "6.2",  "6.7",  "7.3",  "8.0",  "8.7",  "9.5",
                                                                 "10.4", "11.3", "12.3", "13.5", "14.7", "16.0", "17.4",
                                                                 "19.0", "20.7", "22.6", "24.7", "26.9", "29.3"};
    QTest::newRow("one step: no labels") << 22.0 << 1 << QStringList{};
    QTest::newRow("no steps") << 22.0 << 0 << QStringList{};
    QTest::newRow("off the scale") << 5000.0 << 24 << QStringList{};
}

void TestApertureRules::labelRows() {
    QFETCH(double, narrowest);
    QFETCH(int, n);
    QFETCH(QStringList, labels);
    const std::vector<QString> texts = ApertureLabelTexts(n, narrowest);
    QCOMPARE(QStringList(texts.begin(), texts.end()), labels);
}

void TestApertureRules::report_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<int>("position");
    // The digits are hexadecimal eighths of a stop and a position is two of them: 30 is 48, giving
    // 24.
    QTest::newRow("48 eighths") << "&:30" << true << true << 24;
    QTest::newRow("odd eighths round down") << "&:31" << true << true << 24;
    QTest::newRow("wide open") << "&:0" << true << true << 0;
    // A question mark is a valid report, unlike garbage. Position 0 says nothing then; initialised
    // is what tells it from wide open.
    QTest::newRow("not initialised") << "&:?" << true << false << 0;
    QTest::newRow("garbage") << "&:xy" << false << false << 0;
    QTest::newRow("empty") << "&:" << false << false << 0;
}

void TestApertureRules::report() {
    QFETCH(QString, line);
    QFETCH(bool, parsed);
    QFETCH(bool, initialised);
    QFETCH(int, position);
    const auto r = ParseApertureReport(line.toStdString());
    QCOMPARE(r.has_value(), parsed);
    if (!r) return;
    QCOMPARE(r->initialised, initialised);
    QCOMPARE(r->position, position);
}

void TestApertureRules::reading_data() {
    QTest::addColumn<QString>("reading");
    QTest::addColumn<double>("widest");  // -1: not read
    QTest::addColumn<int>("steps");      // -1: not read
    QTest::addColumn<double>("narrowest");
    // The f-numbers come in tenths and the steps as they are: f28 is 2.8, f220 is 22.0.
    QTest::newRow("whole") << "f28,24,f220" << 2.8 << 24 << 22.0;
    QTest::newRow("variable aperture") << "f56,21,f349" << 5.6 << 21 << 34.9;
    QTest::newRow("narrowest unreadable") << "f40,20,fxx" << 4.0 << 20 << -1.0;
    // Reading stops at the first bad field, so f220 is not used here although it is well formed.
    QTest::newRow("steps unreadable") << "f40,zz,f220" << 4.0 << -1 << -1.0;
    QTest::newRow("widest unreadable") << "fzz,20,f220" << -1.0 << -1 << -1.0;
    QTest::newRow("no comma") << "f40" << -1.0 << -1 << -1.0;
}

void TestApertureRules::reading() {
    QFETCH(QString, reading);
    QFETCH(double, widest);
    QFETCH(int, steps);
    QFETCH(double, narrowest);
    const ApertureReading r = ParseApertureReading(reading);
    // An unread field is an empty optional; -1 can stand for it because no real f-number or step
    // count is negative.
    QCOMPARE(r.widest.value_or(-1), widest);
    QCOMPARE(r.steps.value_or(-1), steps);
    QCOMPARE(r.narrowest.value_or(-1), narrowest);
}

void TestApertureRules::badReading_data() {
    QTest::addColumn<QString>("aperture");
    QTest::addColumn<QString>("focal");
    QTest::addColumn<bool>("bad");
    QTest::newRow("good") << "f28,24,f220"
                          << "70mm" << false;
    QTest::newRow("aperture ERR3") << "ERR3"
                                   << "70mm" << true;
    QTest::newRow("focal ERR3") << "f28,24,f220"
                                << "ERR3" << true;
    // The focal text alone can make a reading bad, even with an empty aperture text, but not with
    // every ERR code: 21 does, 22 does not.
    QTest::newRow("focal ERR21") << ""
                                 << "ERR21" << true;
    QTest::newRow("focal ERR22 is not") << ""
                                        << "ERR22" << false;
    QTest::newRow("focal 0") << "f28,24,f220"
                             << "0" << true;
    QTest::newRow("aperture names the lens") << "No Lens"
                                             << "70mm" << true;
}

void TestApertureRules::badReading() {
    QFETCH(QString, aperture);
    QFETCH(QString, focal);
    QFETCH(bool, bad);
    QCOMPARE(IsBadLensReading(aperture, focal), bad);
}

void TestApertureRules::throttle() {
    // A burst of 60 commands without a tick fills the throttle.
    int level = 0;
    int sent = 0;
    for (int i = 0; i < 100; ++i) {
        if (!ApertureThrottle::MaySend(level)) continue;
        level = ApertureThrottle::AfterCommand(level);
        ++sent;
    }
    // Each command adds 5, so the 60th reaches the ceiling, 60 * 5 = 300. With no tick in the loop
    // the other 40 tries are refused.
    QCOMPARE(sent, 60);
    QCOMPARE(level, 300);
    // Then at most three commands per tick.
    level = ApertureThrottle::AfterTick(level);
    int perTick = 0;
    while (ApertureThrottle::MaySend(level)) {
        level = ApertureThrottle::AfterCommand(level);
        ++perTick;
    }
    // The tick takes off 15, leaving 285, and three commands of 5 fill it to 300 again.
    QCOMPARE(perTick, 3);
    // Ticks never go below 0; the release level is below the ceiling.
    QCOMPARE(ApertureThrottle::AfterTick(10), 0);
    QCOMPARE(ApertureThrottle::AfterTick(15), 0);
    QVERIFY(ApertureThrottle::MaySend(ApertureThrottle::kAfterRelease));
    std::atomic<int> shared{40};
    ApertureThrottle::Drain(shared);
    // Drain applies one tick to a shared level: 40 goes to 25, then 10, and the third call stops
    // at 0 instead of -5.
    QCOMPARE(shared.load(), 25);
    ApertureThrottle::Drain(shared);
    ApertureThrottle::Drain(shared);
    QCOMPARE(shared.load(), 0);
}

QTEST_APPLESS_MAIN(TestApertureRules)
#include "test_aperturerules.moc"
