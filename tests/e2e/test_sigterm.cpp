// The real program, offscreen: SIGTERM and SIGINT end it through the normal
// shut-down (exit code 0, the debug log closed with its last line), also while
// a modal message box is open.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

QString ProgramPath() { return qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"); }

QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class TestSigterm : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    void Start(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Settings of their own, never the user's.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(ProgramPath(), args);
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(ProgramPath()), qPrintable(ProgramPath()));
    }

    void signalRunsTheNormalShutDown_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalRunsTheNormalShutDown() {
        QFETCH(int, signal);
        const QString logs = m_dir.path() + QStringLiteral("/logs_") + QString::number(signal);
        QProcess p;
        Start(p, {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + logs, QStringLiteral("-debugfile"),
                  QStringLiteral("dbg.txt")});
        const QString log = logs + QStringLiteral("/dbg.txt");
        // The log is created when it opens; its lines are flushed at the end.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 10000);

        ::kill(static_cast<pid_t>(p.processId()), signal);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = ReadLines(log);
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines.first().startsWith(QStringLiteral("****************************** New Debug Session at : ")));
        QVERIFY2(lines.last().startsWith(QStringLiteral("****************************** Application Terminated at : ")),
                 qPrintable(lines.last()));
        QVERIFY(lines.last().endsWith(QStringLiteral(" *********************************")));
    }

    void signalClosesAnOpenMessageBoxFirst() {
        // The manufacturing log opens, then the debug log cannot: its message
        // box waits for an answer inside start-up when the signal comes.
        const QString logs = m_dir.path() + QStringLiteral("/box");
        QVERIFY(QDir().mkpath(logs));
        QFile blocker(logs + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        Start(p, {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + logs, QStringLiteral("-logfile"),
                  QStringLiteral("mfg.txt"), QStringLiteral("-debugfile"), QStringLiteral("blocker/dbg.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(logs + QStringLiteral("/mfg.txt")), 10000);
        QVERIFY(p.state() == QProcess::Running);

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSigterm)
#include "test_sigterm.moc"
