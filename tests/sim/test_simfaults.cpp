// Fault injection of the simulated adapter, by option and by run-time
// control line, seen through its pty.
#include <QtTest>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

namespace {

// Reads lines until one satisfies `match` or the time is up.
QString WaitForLine(SimClient& port, const std::function<bool(const QString&)>& match, int timeoutMs = 3000) {
    // Lines that do not match are read and thrown away, so a later call sees only what came after
    // the match. When the time is up the result is a null string, which callers test with
    // isEmpty().
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The time can run out between the loop's check and this call; the read then still gets 1
        // ms instead of 0.
        const QStringList l = port.readLines(1, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        if (!l.isEmpty() && match(l.first())) return l.first();
    }
    return {};
}

}  // namespace

class TestSimFaults : public QObject {
    Q_OBJECT

private slots:
    void lineFaults_data();
    void lineFaults();
    void silentAfter_data();
    void silentAfter();
    void answerDelay_data();
    void answerDelay();
    void lensControl();
    void unknownControlIsRefused();
};

void TestSimFaults::lineFaults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("repeats");     // how often "\rvs" is sent
    QTest::addColumn<QString>("output");  // regular expression for all that comes back

    // Leaves out letters, digits, the colon and ">", so that garbage can match neither an answer
    // nor the verbose prompt, and CR and LF, so that it stays within one line.
    const QString noise = "[^\\r\\n:A-Za-z0-9>]+";
    QTest::newRow("no fault") << QStringList{} << "" << 2 << "s:C2v18\rs:C2v18\r";
    QTest::newRow("silent by option") << QStringList{"--silent"} << "" << 2 << "";
    QTest::newRow("silent by control") << QStringList{} << "silent on" << 2 << "";
    // Five commands are sent and the first three answered.
    QTest::newRow("silent after three commands")
        << QStringList{"--silent-after-commands", "3"} << "" << 5 << "s:C2v18\rs:C2v18\rs:C2v18\r";
    QTest::newRow("drop every 2nd by option") << QStringList{"--drop", "2"} << "" << 4 << "s:C2v18\rs:C2v18\r";
    // Of four answers the third is lost, so three come back. With "drop 2" above, the second and
    // the fourth are lost and two come back.
    QTest::newRow("drop every 3rd by control") << QStringList{} << "drop 3" << 4 << "s:C2v18\rs:C2v18\rs:C2v18\r";
    QTest::newRow("CR LF by option") << QStringList{"--crlf"} << "" << 1 << "s:C2v18\r\n";
    QTest::newRow("CR LF by control") << QStringList{} << "crlf on" << 1 << "s:C2v18\r\n";
    QTest::newRow("garbage before every line")
        << QStringList{"--garbage", "1"} << "" << 2 << noise + "\rs:C2v18\r" + noise + "\rs:C2v18\r";
    // The first answer comes clean and the garbage line stands before the second.
    QTest::newRow("garbage before every 2nd line by control")
        << QStringList{} << "garbage 2" << 2 << "s:C2v18\r" + noise + "\rs:C2v18\r";
}

void TestSimFaults::lineFaults() {
    QFETCH(QStringList, args);
    QFETCH(QString, control);
    QFETCH(int, repeats);
    QFETCH(QString, output);
    SimProcess sim;
    QVERIFY(sim.start(args));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    if (!control.isEmpty()) QCOMPARE(sim.controlReply(control), QString("ok"));
    // The commands go out without waiting for answers, because in many rows some answers do not
    // come. What arrives is gathered afterwards in one piece.
    for (int i = 0; i < repeats; ++i) QVERIFY(port.write("\rvs\r"));
    const QByteArray got = port.drain(300);
    // The anchors make the pattern cover the whole output, so an empty `output` demands silence.
    const QRegularExpression re("^" + output + "$");
    QVERIFY2(re.match(QString::fromLatin1(got)).hasMatch(), qPrintable(QString::fromLatin1(got.toHex(' '))));
}

void TestSimFaults::silentAfter_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("control");
    QTest::newRow("option") << QStringList{"--silent-after", "400"} << "";
    QTest::newRow("control") << QStringList{} << "silent after 400";
}

void TestSimFaults::silentAfter() {
    QFETCH(QStringList, args);
    QFETCH(QString, control);
    SimProcess sim;
    QElapsedTimer since;
    // Started before the simulator, so that its 400 ms cannot have begun earlier than this clock.
    // A lower bound measured this way holds however slow the start is.
    since.start();
    QVERIFY(sim.start(args));
    if (!control.isEmpty()) {
        // By control line the time counts from the command, so the clock starts again just before
        // it is sent.
        since.restart();
        QVERIFY(sim.control(control));
    }
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    // It answers until its time has come, and never after.
    QDeadlineTimer deadline(5000);
    // The work is in the condition: it asks again and again until one command stays unanswered for
    // 200 ms.
    while (!deadline.hasExpired() && !port.command("\rvs", 1, 200).isEmpty()) {}
    // Tells the two ways out of the loop apart: silence, or five seconds of answers.
    QVERIFY(!deadline.hasExpired());
    QVERIFY(since.elapsed() >= 400);
    // A second try, so that one late or lost answer is not taken for silence.
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    // "silent off" brings it back.
    QVERIFY(sim.control("silent off"));
    // The command is sent anew on each try, so one that comes before the simulator has taken up
    // "silent off" does no harm.
    QTRY_VERIFY_WITH_TIMEOUT(port.command("\rvs", 1, 200) == QStringList{"s:C2v18"}, 3000);
}

void TestSimFaults::answerDelay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("control");
    QTest::newRow("option") << QStringList{"--delay", "300"} << "";
    QTest::newRow("control") << QStringList{} << "delay 300";
}

void TestSimFaults::answerDelay() {
    QFETCH(QStringList, args);
    QFETCH(QString, control);
    SimProcess sim;
    QVERIFY(sim.start(args));
    if (!control.isEmpty()) QCOMPARE(sim.controlReply(control), QString("ok"));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QElapsedTimer t;
    t.start();
    QCOMPARE(port.command("\rvs", 1, 5000), QStringList{"s:C2v18"});
    // Just the lower bound is checked closely; a slow machine may add to the delay, up to the 5 s
    // given to command().
    QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
}

void TestSimFaults::lensControl() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    // Flags reports need reporting on with the flags selected.
    QCOMPARE(port.command("\rsm29", 1), QStringList{"OK"});
    QCOMPARE(port.command("sr1", 1), QStringList{"OK"});
    // Drops whatever came when reporting was switched on, so that the waits below see the effect
    // of their own control lines.
    port.drain(100);

    QVERIFY(sim.control("detach"));
    QCOMPARE(WaitForLine(port, [](const QString& l) { return l.contains("Lens"); }), QString("Lens Disconnected"));
    QVERIFY(sim.control("attach zoom"));
    QCOMPARE(WaitForLine(port, [](const QString& l) { return l.contains("Lens"); }), QString("Lens Connected"));
    QCOMPARE(sim.controlReply("attach no such lens at all"), QString("error: no lens named no such lens at all"));

    // Builds a matcher for WaitForLine. `mask` and `set` are captured by value because the matcher
    // runs after this call has returned.
    auto flagsWith = [](uint mask, bool set) {
        return [mask, set](const QString& l) {
            bool ok = false;
            // Skips "#:" and reads the rest as hexadecimal: "#:2004" gives 0x2004, in which the
            // bit 0x20 is clear, so it matches flagsWith(0x20, false).
            const uint v = l.mid(2).toUInt(&ok, 16);
            return l.startsWith("#:") && ok && ((v & mask) != 0) == set;
        };
    };
    QVERIFY(sim.control("manual on"));
    QVERIFY(!WaitForLine(port, flagsWith(0x20, true)).isEmpty());
    QVERIFY(sim.control("manual off"));
    QVERIFY(!WaitForLine(port, flagsWith(0x20, false)).isEmpty());
    QVERIFY(sim.control("flags 2004"));
    QCOMPARE(WaitForLine(port, [](const QString& l) { return l.startsWith("#:"); }), QString("#:2004"));

    const QString status = sim.controlReply("status");
    // The blanks on both sides make each match a whole field, so that "lens=1" is not found inside
    // a longer value.
    QVERIFY2(status.contains(" lens=1 ") && status.contains(" flags=2004 "), qPrintable(status));
}

void TestSimFaults::unknownControlIsRefused() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    // An unknown control is answered with the whole line repeated; a known one with wrong
    // arguments gets the short text below, be it a word for a number, a missing argument or a
    // number out of range.
    QCOMPARE(sim.controlReply("frobnicate 3"), QString("error: unknown control frobnicate 3 (see help)"));
    QCOMPARE(sim.controlReply("drop many"), QString("error: bad arguments"));
    QCOMPARE(sim.controlReply("xm nak"), QString("error: bad arguments"));
    QCOMPARE(sim.controlReply("focus 16384"), QString("error: bad arguments"));
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "test_simfaults.moc"
