// The UART test against the simulator: the window's test window started and
// stopped with its totals drawn from the controller, a roll-over of the
// adapter's counter carried in, the summary line in the debug log; and
// "-headless -uarttest SECONDS" with its totals on stdout and its exit status.
#include <QtTest>

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "lens/uarttest.h"
#include "tests/support/formaccess.h"
#include "tests/support/formenginelog.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/controllertestview.h"

using namespace TOVLensController;

namespace {

// The optional seconds fraction is itself a capture group, so the figures start at group 2: total
// tests in 2, UART 01 failures in 3, UART 23 failures in 4. The pattern isn't anchored and so
// finds the summary inside a whole stdout as well as in a bare string.
const QRegularExpression kSummary(QStringLiteral(
    "Controller serial number \\S+; UART test completed at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\. Total test "
    "time: \\d\\d:\\d\\d:\\d\\d(\\.\\d{7})?; total test bytes: (\\d+); UART 01 Failures: (\\d+); UART 23 Failures: "
    "(\\d+)"));

}  // namespace

// One test drives the form inside this process, the other runs the built program as a child. Both
// talk to the simulator in m_sim and check the summary through kSummary.
class TestUartTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void testWindowCountsRollOverAndSummary();
    void headlessExitStatus_data();
    void headlessExitStatus();

private:
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

// Qt Test runs this after each test function and data row, failed ones included. The form goes
// first, while the simulator it is connected to is still there; after a headless row m_form is
// null and the reset does nothing.
void TestUartTest::cleanup() {
    m_form.reset();
    m_sim.stop();
}

void TestUartTest::testWindowCountsRollOverAndSummary() {
    // 500 tests a report; every 1000th test on the UART 2/3 chip fails.
    QVERIFY(m_sim.start({"--lens", "prime", "--uart-step", "500", "--uart-fail23", "1000"}));
    m_form = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    MainForm& f = *m_form;
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
    f.show();
    SearchNow(f.Core(), {"-p" + m_sim.ptyPath().toStdString(), "-b", "115200"});
    QVERIFY(f.Core().Device().Connected());
    // Made before Start is clicked, because the commands tu1,0 and tu0 are looked up in it later.
    FormEngineLog log(f);

    auto* menu = f.findChild<QAction*>(QStringLiteral("testLensControllerToolStripMenuItem"));
    QVERIFY(menu && menu->isEnabled());
    menu->trigger();
    ControllerTestView* view = f.ControllerTestWindow();
    QVERIFY(view && view->isVisible());
    QCOMPARE(view->windowTitle(), QStringLiteral("Lens Controller Test"));
    QCOMPARE(view->txtTotalTests->text(), QString());

    view->btnStart->click();
    // Three reports of 500 reach 1500. That is past the 1000th test, so UART 2/3 has failed at
    // least once, and it is large enough for the thousands comma checked below.
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().UartTest().State().total >= 1500, 10000);
    const UartTestState s = f.Core().UartTest().State();
    QCOMPARE(view->txtTotalTests->text(), FormatCount(s.total));
    QVERIFY(view->txtTotalTests->text().contains(QLatin1Char(',')));
    QCOMPARE(view->txtUART01Fails->text(), QString());  // no failure: an empty box
    QCOMPARE(view->txtUART23Fails->text(), QString::number(s.fails23));
    QVERIFY(s.fails23 > 0);
    QVERIFY(log.sent().contains(QStringLiteral("tu1,0")));

    // The adapter's 16-bit counter wraps at 65500: its roll-overs are carried.
    QCOMPARE(m_sim.controlReply(QStringLiteral("uart step 20000")), QStringLiteral("ok"));
    // 131000 can't be reached by a 16-bit value alone. From 1500, seven reports of 20000 give
    // 141500; a step below 65500 means at most one wrap between two reports.
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().UartTest().State().total > 2 * 65500, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("ut:roll")), 5000);

    // Closing only hides it; the menu shows the same window with its numbers.
    view->close();
    QVERIFY(!view->isVisible());
    menu->trigger();
    // The same pointer proves that closing kept the window object instead of making a new one.
    QCOMPARE(f.ControllerTestWindow(), view);
    QVERIFY(view->isVisible());
    if (const QString dir = qEnvironmentVariable("TOV_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(view->grab().save(dir + QStringLiteral("/uarttest-window.png")));

    // The spy has to be listening before the click, or a signal sent during it would be missed.
    QSignalSpy stopped(&f.Core().UartTest(), &UartTestControl::Stopped);
    view->btnStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    // Read after Stopped, so that the summary's figures are compared with the final totals.
    const UartTestState end = f.Core().UartTest().State();
    const QString summary = stopped.at(0).at(0).toString();
    const QRegularExpressionMatch m = kSummary.match(summary);
    QVERIFY2(m.hasMatch(), qPrintable(summary));
    QCOMPARE(m.captured(2).toLongLong(), end.total);
    QCOMPARE(m.captured(3).toInt(), 0);
    QCOMPARE(m.captured(4).toInt(), end.fails23);
    QVERIFY(log.sent().contains(QStringLiteral("tu0")));
}

void TestUartTest::headlessExitStatus_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("nothing fails") << QStringList{} << 0;
    // About 1000 tests run in the two seconds, so a failure at every 200th gives around five.
    QTest::newRow("UART 0/1 fails") << QStringList{"--uart-fail01", "200"} << 2;
}

void TestUartTest::headlessExitStatus() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, exitCode);
    QVERIFY(m_sim.start(QStringList{"--lens", "prime"} + simArgs));
    // Declared before the process, hence destroyed after it: a child still running is killed
    // before its directories are removed.
    QTemporaryDir dir;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must not inherit a display platform chosen for the test run; -headless has to do
    // without one.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    run.setProcessEnvironment(env);
    // Here -debugfile has no name after it, and the log is then expected as tov_debuglog.txt in
    // the -logdir directory.
    run.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
              {QStringLiteral("-headless"), QStringLiteral("-p") + m_sim.ptyPath(), QStringLiteral("-b"),
               QStringLiteral("115200"), QStringLiteral("-uarttest"), QStringLiteral("2"), QStringLiteral("-debugfile"),
               QStringLiteral("-logdir"), dir.filePath(QStringLiteral("logs"))});
    QVERIFY(run.waitForFinished(30000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    // QVERIFY2 instead of QCOMPARE, so that a wrong exit code also prints what the program wrote.
    QVERIFY2(run.exitCode() == exitCode, qPrintable(out + err));
    const QRegularExpressionMatch m = kSummary.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out + err));
    // About 20 reports of 50 tests in two seconds.
    QVERIFY2(m.captured(2).toInt() >= 500, qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("UART test: ") + m.captured(2) + QStringLiteral(" tests, ")), qPrintable(out));
    // Failures must be counted exactly when a non-zero exit is expected, so the status can't
    // differ from the printed figures.
    QCOMPARE(m.captured(3).toInt() > 0, exitCode != 0);
    QCOMPARE(m.captured(4).toInt(), 0);
    // The debug log has the same summary line.
    QFile debugLog(dir.filePath(QStringLiteral("logs/tov_debuglog.txt")));
    QVERIFY(debugLog.open(QIODevice::ReadOnly));
    // Group 0 is the whole matched line with its completion time, so the log must hold the very
    // same summary.
    QVERIFY(QString::fromUtf8(debugLog.readAll()).contains(m.captured(0)));
}

QTEST_MAIN(TestUartTest)
#include "test_uarttest.moc"
