// The UART test's numbers as the window shows them and the summary line's
// duration, on tables; the controller's counts across roll-overs and starts.
#include <QtTest>

#include "device/commandchannel.h"
#include "device/devicerunner.h"
#include "lens/uarttest.h"

using namespace TOVLensController;
using namespace std::chrono;

namespace {

// Stands in for the device. AskLine, the one call that is counted, answers "OK" at once; the other
// calls do nothing or return an empty Answer. The counts are fed to the control by hand.
class SilentChannel : public CommandChannel {
public:
    // Atomic because the runner's operations run on its own thread while the test reads the number
    // on its thread.
    std::atomic<int> asked{0};
    Answer Ask(const std::string&, int) override { return {}; }
    Answer AskLine(const std::string&, int) override {
        ++asked;
        return {AnswerStatus::Answered, {"OK"}};
    }
    Answer WaitFor(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::vector<std::string>&, int) override { return {}; }
    void SendCommandWithNoResponse(const std::string&, bool) override {}
    void WaitUntilReceiverIdle(int) override {}
    void SleepProcessingEvents(int) override {}
};

class QueuedClient : public RunnerClient {
public:
    explicit QueuedClient(QObject* on) : m_on(on) {}
    void Post(std::function<void()> work) override {
        // Queued delivery means the work runs only when the thread of m_on processes events, so a
        // test has to spin the event loop (QTRY_COMPARE, qWait) before posted work takes effect.
        QMetaObject::invokeMethod(m_on, std::move(work), Qt::QueuedConnection);
    }

private:
    QObject* m_on;
};

}  // namespace

class TestUartTest : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void durations_data();
    void durations();
    void rollOversAndStarts();
};

void TestUartTest::counts_data() {
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero is an empty box") << 0LL << "";
    QTest::newRow("small") << 2LL << "2";
    QTest::newRow("thousands") << 1500LL << "1,500";
    QTest::newRow("millions") << 1234567LL << "1,234,567";
    // Six digits fill two groups exactly, so no separator may lead the text.
    QTest::newRow("exact group") << 100000LL << "100,000";
    QTest::newRow("past 32 bits") << 5000000000LL << "5,000,000,000";
    QTest::newRow("negative") << -1234LL << "-1,234";
}

void TestUartTest::counts() {
    QFETCH(qlonglong, value);
    QFETCH(QString, shown);
    QCOMPARE(FormatCount(value), shown);
    // The separator is a parameter, and the grouping stays the same with another one.
    QCOMPARE(FormatCount(1234567, QLatin1Char('.')), QStringLiteral("1.234.567"));
}

void TestUartTest::durations_data() {
    QTest::addColumn<qlonglong>("ns");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << "00:00:00";
    // 3725 s = 1 h (3600) + 2 min (120) + 5 s.
    QTest::newRow("whole seconds") << qlonglong(duration_cast<nanoseconds>(seconds(3725)).count()) << "01:02:05";
    QTest::newRow("fraction") << qlonglong(duration_cast<nanoseconds>(milliseconds(5250)).count())
                              << "00:00:05.2500000";
    QTest::newRow("100 ns") << 100LL << "00:00:00.0000001";
    // The fraction counts units of 100 ns in seven digits. 99 ns is cut down to 0 units, not
    // rounded up, and a fraction of 0 is left out.
    QTest::newRow("below 100 ns is no fraction") << 99LL << "00:00:00";
    QTest::newRow("a day") << qlonglong(duration_cast<nanoseconds>(hours(24)).count()) << "1.00:00:00";
    // 50 h is 2 days and 2 h; 1500 µs is 15000 units of 100 ns, padded to 0015000.
    QTest::newRow("days and a fraction")
        << qlonglong(duration_cast<nanoseconds>(hours(50) + minutes(3) + microseconds(1500)).count())
        << "2.02:03:00.0015000";
}

void TestUartTest::durations() {
    QFETCH(qlonglong, ns);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatTestDuration(nanoseconds(ns))), text);
}

void TestUartTest::rollOversAndStarts() {
    SilentChannel channel;
    QueuedClient client(this);
    // Declared after the channel and the client, so it is destroyed before them.
    DeviceRunner runner(client, [](const std::string&, bool) {});
    std::vector<std::pair<std::string, int>> logged;
    // Captured by reference, so clearing it further down reaches the control's check.
    bool connected = true;
    UartTestControl test(channel, runner,
                         {[&] { return connected; }, [] { return std::string("A0042"); },
                          [&](const std::string& t, int level) { logged.emplace_back(t, level); }});

    QVERIFY(test.Start());
    test.HandleCounts(1500, 0, 2);
    QCOMPARE(test.State().total, 1500);
    QCOMPARE(test.State().fails23, 2);
    // "ut:roll" reads as a count line whose first field is no number first.
    test.HandleCounts(std::nullopt, std::nullopt, std::nullopt);
    test.HandleRollOver();
    test.HandleCounts(10, 0, 3);
    // One roll-over adds 65500 to the count that follows: 65500 + 10. The failures get no such
    // addition and stay at the reported 3.
    QCOMPARE(test.State().total, 65510);
    // A field that does not read ends the line; the ones before it are kept.
    test.HandleCounts(20, std::nullopt, std::nullopt);
    QCOMPARE(test.State().total, 65520);
    QCOMPARE(test.State().fails23, 3);

    // The spy must exist before Stop, or the signal could be missed.
    QSignalSpy stopped(&test, &UartTestControl::Stopped);
    QVERIFY(test.Stop());
    QTRY_COMPARE(stopped.count(), 1);
    const QString line = stopped.at(0).at(0).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^Controller serial number A0042; UART test completed at "
                                               "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\. Total test time: "
                                               "\\d\\d:\\d\\d:\\d\\d(\\.\\d{7})?; total test bytes: 65520; "
                                               "UART 01 Failures: 0; UART 23 Failures: 3$"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
    QCOMPARE(logged.size(), 1u);
    QCOMPARE(logged[0].second, 0);
    // One line asked for the start and one for the stop.
    QCOMPARE(channel.asked.load(), 2);

    // A new start forgets the roll-overs, not the numbers shown.
    QVERIFY(test.Start());
    QCOMPARE(test.State().total, 65520);
    test.HandleCounts(5, 0, 0);
    // 5 and not 65505: the offset from the earlier roll-over is gone.
    QCOMPARE(test.State().total, 5);

    // Without a device neither start nor stop does anything.
    connected = false;
    QVERIFY(!test.Stop());
    QVERIFY(!test.Start());
    // Gives a wrongly queued second Stopped time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(stopped.count(), 1);
    // Ends the runner while the control still exists, since the control, declared last, is
    // destroyed first.
    runner.ShutDown();
}

QTEST_GUILESS_MAIN(TestUartTest)
#include "test_uarttest.moc"
