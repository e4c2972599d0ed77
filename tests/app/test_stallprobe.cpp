// The main-thread stall probe: a thread that does not return to its event
// loop shows up as the timer's lateness, about as long as it was away, and
// is forgotten on Reset; only TOV_STALL_PROBE switches the run's probe on.
#include <QtTest>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include "app/stallprobe.h"

class TestStallProbe : public QObject {
    Q_OBJECT
private slots:
    void blockedLoopIsMeasured();
    void switchedOnByTheEnvironment();
};

namespace {
// Runs the event loop for `ms` without blocking it.
void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
}  // namespace

void TestStallProbe::blockedLoopIsMeasured() {
    StallProbe probe;
    Spin(100);
    QVERIFY(probe.Ticks() >= 5);
    // A loaded machine may be late on its own; a 150 ms block must still
    // stand out from whatever that was.
    const int64_t before = probe.WorstLatenessUs();
    QThread::msleep(150);
    Spin(50);
    QVERIFY2(probe.WorstLatenessUs() >= 140'000, probe.Summary().c_str());
    QVERIFY(probe.WorstLatenessUs() > before);
    QVERIFY(probe.WorstAtUs() >= 150'000);
    const QRegularExpression form(QStringLiteral(
        "^stall probe: worst lateness (\\d+\\.\\d) ms at \\d+\\.\\d\\d s over \\d+ ticks, mean \\d+\\.\\d ms$"));
    const QRegularExpressionMatch m = form.match(QString::fromStdString(probe.Summary()));
    QVERIFY2(m.hasMatch(), probe.Summary().c_str());
    QVERIFY(m.captured(1).toDouble() >= 140.0);

    probe.Reset();
    QCOMPARE(probe.WorstLatenessUs(), 0);
    QCOMPARE(probe.Ticks(), 0);
    Spin(50);
    QVERIFY(probe.Ticks() > 0);
    QVERIFY(probe.WorstLatenessUs() < 140'000);
}

void TestStallProbe::switchedOnByTheEnvironment() {
    qunsetenv("TOV_STALL_PROBE");
    QVERIFY(!StallProbe::FromEnvironment());
    qputenv("TOV_STALL_PROBE", "0");
    QVERIFY(!StallProbe::FromEnvironment());
    qputenv("TOV_STALL_PROBE", "1");
    QVERIFY(StallProbe::FromEnvironment());
    qunsetenv("TOV_STALL_PROBE");
}

QTEST_GUILESS_MAIN(TestStallProbe)
#include "test_stallprobe.moc"
