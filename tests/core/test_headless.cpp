// The program with -headless against the simulated adapter: no window and no
// display, its status lines on stderr, and a termination signal that ends it
// in order with exit code 0 while it searches, while the adapter stops
// answering during identification, and once connected with a lens. How long
// each exit takes is printed (the benchmark figure is in bench/); the bound
// here only says that it exits at all.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include "tests/support/simprocess.h"

class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void statusLinesAndDebugLog();
    void commandFileBatch();
    void terminationEndsItInOrder_data();
    void terminationEndsItInOrder();
};

namespace {

struct Run {
    QTemporaryDir dir;
    QProcess proc;

    void start(const QString& pty, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        proc.setProcessEnvironment(env);
        proc.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
                   QStringList{QStringLiteral("-headless"), QStringLiteral("-p") + pty, QStringLiteral("-b"),
                               QStringLiteral("115200"), QStringLiteral("-debugfile"), QStringLiteral("-logdir"),
                               dir.filePath(QStringLiteral("logs"))} +
                       extra);
    }
    QString err() {
        m_err += proc.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    QString debugLog() const {
        QFile f(dir.filePath(QStringLiteral("logs/tov_debuglog.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QByteArray m_err;
};

}  // namespace

void TestHeadless::statusLinesAndDebugLog() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    Run run;
    run.start(sim.ptyPath());
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon EF 24-105mm f/4 L IS USM\n")), 10000);
    QVERIFY(run.err().contains(QStringLiteral("found LC-540 on %1 at 115200\n").arg(sim.ptyPath())));
    // The lens goes and comes back.
    QVERIFY(sim.control(QStringLiteral("detach")));
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("\nno lens\n")), 5000);
    // The adapter goes away: the device is lost.
    sim.stop();
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("device lost\n")), 10000);
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.proc.exitCode(), 0);
    const QString log = run.debugLog();
    QVERIFY(log.contains(QStringLiteral("New Debug Session")));
    QVERIFY(log.contains(QStringLiteral("Application Terminated")));
}

void TestHeadless::commandFileBatch() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    Run run;
    // One line per search: the adapter, then a port that is not there.
    const QString path = run.dir.filePath(QStringLiteral("batch.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("-p%1 -b 115200\r\n-p%2 -b 115200\n")
                   .arg(sim.ptyPath(), run.dir.filePath(QStringLiteral("nothing")))
                   .toUtf8());
    file.close();
    run.start(sim.ptyPath(), {QStringLiteral("-comfile"), path});
    QVERIFY(run.proc.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(run.err().count(QStringLiteral("comfile: Testing...\n")), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(run.err().count(QStringLiteral("\ncomfile: ")) >= 4, 20000);
    QVERIFY(run.err().contains(QStringLiteral("found LC-540 on %1 at 115200\n").arg(sim.ptyPath())));
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
}

void TestHeadless::terminationEndsItInOrder_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("waitFor");  // on stderr before the signal; empty: a fixed moment
    QTest::addColumn<int>("afterMs");
    QTest::newRow("mid-search (the adapter never answers)") << QStringList{"--silent"} << QString() << 700;
    QTest::newRow("mid-identification (the adapter stops answering)")
        << QStringList{"--lens", "zoom", "--silent-after", "150"} << QString() << 900;
    QTest::newRow("connected with a lens") << QStringList{"--lens", "zoom"} << QStringLiteral("lens Canon") << 0;
}

void TestHeadless::terminationEndsItInOrder() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, waitFor);
    QFETCH(int, afterMs);
    SimProcess sim;
    QVERIFY(sim.start(simArgs));
    Run run;
    run.start(sim.ptyPath());
    QVERIFY(run.proc.waitForStarted());
    if (!waitFor.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(waitFor), 10000);
    if (afterMs > 0) QTest::qWait(afterMs);
    QVERIFY(run.proc.state() == QProcess::Running);
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    // A generous bound: that it exits at all, in order.
    QVERIFY(run.proc.waitForFinished(10000));
    qInfo("exit after SIGTERM: %lld ms", static_cast<long long>(t.elapsed()));
    QCOMPARE(run.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.proc.exitCode(), 0);
    QVERIFY2(run.debugLog().contains(QStringLiteral("Application Terminated")), qPrintable(run.err()));
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
