// "-headless -scanchain" against the simulator's chains: after the search the
// scan walks the adapters behind the one found, prints each as one line of a
// tree on stdout in depth-first order, logs each one's identity once and
// ends the program; a termination signal in the middle of the walk ends it
// with routing cut back to the first adapter, which the next run talks to.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

namespace {

struct Run {
    QTemporaryDir dir;
    QProcess proc;

    void start(const QString& pty) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        proc.setProcessEnvironment(env);
        proc.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
                   {QStringLiteral("-headless"), QStringLiteral("-scanchain"), QStringLiteral("-p") + pty,
                    QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("-debugfile"),
                    QStringLiteral("-logdir"), dir.filePath(QStringLiteral("logs"))});
    }
    QString err() {
        m_err += proc.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    QStringList out() {
        m_out += proc.readAllStandardOutput();
        return QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString debugLog() const {
        QFile f(dir.filePath(QStringLiteral("logs/tov_debuglog.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QByteArray m_err;
    QByteArray m_out;
};

// The commands of a debug log in order, without their time stamps.
QStringList SentCommands(const QString& log) {
    QStringList sent;
    static const QRegularExpression tx(QStringLiteral("Tx>>>:(.*?)\\s*@ time:"));
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = tx.match(line); m.hasMatch()) sent << m.captured(1).trimmed();
    return sent;
}

// The identity lines of the debug log ("1:sn:20418"), in order.
QStringList IdentityLines(const QString& log) {
    QStringList lines;
    static const QRegularExpression id(QStringLiteral("^\\d+:(hw|sw|sn|lb|ln):.*$"),
                                       QRegularExpression::MultilineOption);
    for (auto it = id.globalMatch(log); it.hasNext();) lines << it.next().captured(0).trimmed();
    return lines;
}

QString Tree(int depth, const char* path, int serial) {
    return QString(2 * depth, QLatin1Char(' ')) + QStringLiteral("%1 %2 hw:4.2 sw:45 sn:%3 ln:Canon LC-540 Library v18")
                                                      .arg(depth)
                                                      .arg(QLatin1String(path))
                                                      .arg(serial);
}

}  // namespace

class TestScanChain : public QObject {
    Q_OBJECT
private slots:
    void printsTheTreeAndEnds_data();
    void printsTheTreeAndEnds();
    void terminationLeavesRoutingAtTheFirstAdapter();
};

void TestScanChain::printsTheTreeAndEnds_data() {
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QStringList>("tree");
    QTest::newRow("line of three") << "2"
                                   << QStringList{Tree(0, "-", 20417), Tree(1, "3", 20418), Tree(2, "3.3", 20419)};
    // Adapter 1 on port 3 of the first, adapter 2 on port 3 of adapter 1,
    // adapter 3 on port 2 of the first: port 2 is walked before port 3.
    QTest::newRow("tree") << "0.3=2,1.3=2,0.2=1"
                          << QStringList{Tree(0, "-", 20417), Tree(1, "2", 20420), Tree(1, "3", 20418),
                                         Tree(2, "3.3", 20419)};
}

void TestScanChain::printsTheTreeAndEnds() {
    QFETCH(QString, chain);
    QFETCH(QStringList, tree);
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--chain"), chain}));
    Run run;
    run.start(sim.ptyPath());
    QVERIFY(run.proc.waitForStarted());
    QVERIFY2(run.proc.waitForFinished(60000), qPrintable(run.err()));
    QCOMPARE(run.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.proc.exitCode(), 0);
    QCOMPARE(run.out(), tree);

    // Every adapter's five lines once, in the order of the tree.
    const QString log = run.debugLog();
    QStringList expected;
    for (const QString& line : tree) {
        const QStringList f = line.trimmed().split(QLatin1Char(' '));
        const QString d = f[0];
        expected << d + ":hw:4.2" << d + ":sw:45" << d + ":sn:" + f[4].mid(3) << d + ":lb:False"
                 << d + ":ln:Canon LC-540 Library v18";
    }
    QCOMPARE(IdentityLines(log), expected);
    QVERIFY(log.contains(QStringLiteral("(Finished scanning)")));
    // The walk ends with routing back at the computer's adapter.
    const QStringList sent = SentCommands(log);
    QVERIFY(sent.lastIndexOf(QStringLiteral("routeesc,0")) >
            sent.lastIndexOf(QRegularExpression(QStringLiteral("^rt\\d"))));
}

void TestScanChain::terminationLeavesRoutingAtTheFirstAdapter() {
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--chain"), QStringLiteral("2")}));
    {
        Run run;
        run.start(sim.ptyPath());
        QVERIFY(run.proc.waitForStarted());
        // Deep in the line: the commands go through two adapters.
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("chain scan: depth 3 through port 3.3.0")), 60000);
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
        QVERIFY(run.proc.waitForFinished(10000));
        qInfo("exit after SIGTERM mid-scan: %lld ms", static_cast<long long>(t.elapsed()));
        QCOMPARE(run.proc.exitCode(), 0);
        const QString log = run.debugLog();
        QVERIFY(log.contains(QStringLiteral("(Scanning stopped)")));
        QVERIFY(!log.contains(QStringLiteral("(Finished scanning)")));
        // After the cut back only the reporting-off commands of the end follow.
        const QStringList sent = SentCommands(log);
        const qsizetype back = sent.lastIndexOf(QStringLiteral("routeesc,0"));
        QVERIFY2(back >= 0, qPrintable(sent.join(QLatin1Char('|'))));
        for (const QString& c : sent.mid(back + 1))
            QVERIFY2(!QRegularExpression(QStringLiteral("^rt\\d")).match(c).hasMatch(), qPrintable(c));
    }
    // The next run's search talks to the first adapter again.
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    port.drain();  // the answers to the run's last commands
    QCOMPARE(port.command("sn 1", 1), QStringList{QStringLiteral("20417")});
}

QTEST_GUILESS_MAIN(TestScanChain)
#include "test_scanchain.moc"
