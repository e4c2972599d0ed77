// The real program, offscreen: SIGTERM and SIGINT end it through the normal
// shut-down (exit code 0, the debug log closed with its last line), also while
// a modal message box is open, and promptly in every phase of start-up: the
// search and the identification once waited for every answer time-out of the
// adapter (seconds; minutes with a large added latency) before the signal was
// looked at. The debug log reaches the disk while the program runs.
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include "tests/support/simprocess.h"
#include "tests/support/unwritabledir.h"

namespace {

QString ProgramPath() { return qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"); }

QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QStringList ReadLines(const QString& path) { return ReadText(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// Far more than a prompt exit needs, far less than the answer time-outs that
// held the exit before (6 s for a silent adapter at the least).
constexpr int kPromptExitMs = 3000;

// What the test does to the adapter once the log shows the phase has begun.
enum class Then { Nothing, SilenceAdapter, RemoveAdapter };

}  // namespace

class TestSigterm : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_runs = 0;

    // A directory of its own per run: logs and settings.
    QString NewRunDir() {
        const QString dir = m_dir.path() + QStringLiteral("/run%1").arg(++m_runs);
        QDir().mkpath(dir);
        return dir;
    }

    // `debugChannel`: the program's debug output channel on, on stderr, which
    // the test reads (as it does with `captureStderr`).
    void Start(QProcess& p, const QString& runDir, const QStringList& args, bool debugChannel = false,
               bool captureStderr = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Settings of their own, never the user's.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runDir + QStringLiteral("/config"));
        if (debugChannel) env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tov.debug=true"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(debugChannel || captureStderr ? QProcess::SeparateChannels
                                                              : QProcess::ForwardedErrorChannel);
        p.start(ProgramPath(), args);
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));
    }

    static QString SettingsPath(const QString& runDir) {
        return runDir + QStringLiteral("/config/Tarvik Engineering/TOV Device Interface.ini");
    }

    // Sends `signal` and waits for the normal end of the process; the time it
    // took is returned through `elapsedMs`.
    static void SignalAndWait(QProcess& p, int signal, int deadlineMs, qint64* elapsedMs) {
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const bool finished = p.waitForFinished(deadlineMs);
        *elapsedMs = t.elapsed();
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        QVERIFY2(finished, qPrintable(QStringLiteral("still running %1 ms after the signal").arg(*elapsedMs)));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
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
        Start(p, NewRunDir(),
              {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + logs, QStringLiteral("-debugfile"),
               QStringLiteral("dbg.txt")});
        const QString log = logs + QStringLiteral("/dbg.txt");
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
        Start(p, NewRunDir(),
              {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + logs, QStringLiteral("-logfile"),
               QStringLiteral("mfg.txt"), QStringLiteral("-debugfile"), QStringLiteral("blocker/dbg.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(logs + QStringLiteral("/mfg.txt")), 10000);
        QVERIFY(p.state() == QProcess::Running);

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    void signalEndsStartUpAtItsFirstMessageBox() {
        // Neither log can be opened. The signal closes the first message box;
        // start-up goes no further, so no second box waits for an answer.
        const QString run = NewRunDir();
        QFile blocker(run + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        Start(p, run,
              {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + run + QStringLiteral("/blocker/logs"),
               QStringLiteral("-logfile"), QStringLiteral("mfg.txt"), QStringLiteral("-debugfile"),
               QStringLiteral("dbg.txt")},
              true);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Unable to open manufacturing log file"),
                                 10000);
        qint64 elapsed = 0;
        SignalAndWait(p, SIGTERM, kPromptExitMs, &elapsed);
        err += p.readAllStandardError();
        QVERIFY2(!err.contains("Unable to open debug log file"), err.constData());
    }

    void signalEndsEveryPhasePromptly_data() {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("options");  // "PTY" stands for the adapter's port
        QTest::addColumn<QString>("settings");     // [Settings] lines
        QTest::addColumn<QString>("phaseLine");    // the debug log shows the phase has begun
        QTest::addColumn<int>("then");
        const QString checking = QStringLiteral("(Checking port ");
        // A library before 18 is identified through the bootloader, which
        // takes the adapter there with "ex": a command of the identification only.
        const QStringList oldLibrary{"--library-version", "17"};
        const QString identifying = QStringLiteral("Sending Command: ex");
        QTest::newRow("search, silent adapter")
            << QStringList{"--silent"} << QStringList{"-pPTY"} << "" << checking << int(Then::Nothing);
        QTest::newRow("search, -addlatency 19999")
            << QStringList{"--silent"} << QStringList{"-pPTY", "-addlatency", "19999"} << "" << checking
            << int(Then::Nothing);
        QTest::newRow("extended baud search")
            << QStringList{"--silent"} << QStringList{"-pPTY"} << "ExtendedBaudSearch=True\n"
            << "at baud 230400)" << int(Then::Nothing);
        QTest::newRow("identification, adapter falls silent")
            << oldLibrary << QStringList{"-pPTY"} << "" << identifying << int(Then::SilenceAdapter);
        QTest::newRow("adapter gone during identification, -addlatency 19999")
            << QStringList{} << QStringList{"-pPTY", "-addlatency", "19999"} << ""
            << "(Waiting for string:DONE)" << int(Then::RemoveAdapter);
        QTest::newRow("connected, adapter falls silent")
            << QStringList{"--platform", "new"} << QStringList{"-pPTY"} << ""
            << "(Lens poll every" << int(Then::SilenceAdapter);
        QTest::newRow("command-file batch")
            << QStringList{"--silent"} << QStringList{"-comfile"} << "" << checking << int(Then::Nothing);
        // At 19200 the image takes about nine seconds; the end waits for the
        // answer to the block in flight only.
        QTest::newRow("library upload") << QStringList{"--pace", "--baud", "19200"}
                                        << QStringList{"-pPTY", "-b", "19200", "-ff"} << ""
                                        << "(Starting image upload)" << int(Then::Nothing);
    }
    void signalEndsEveryPhasePromptly() {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, options);
        QFETCH(QString, settings);
        QFETCH(QString, phaseLine);
        QFETCH(int, then);
        SimProcess sim;
        QVERIFY(sim.start(simArgs));
        const QString run = NewRunDir();
        QVERIFY(QDir().mkpath(QFileInfo(SettingsPath(run)).path()));
        {
            QFile f(SettingsPath(run));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Settings]\nAutoSearchOnStart=True\n" + settings.toUtf8());
        }
        QStringList args{QStringLiteral("-logdir") + run, QStringLiteral("-debugfile"), QStringLiteral("dbg.txt")};
        for (QString o : options) {
            if (o == QLatin1String("-comfile")) {
                // A long batch: one search of the silent adapter per line.
                const QString comfile = run + QStringLiteral("/batch.txt");
                QFile f(comfile);
                QVERIFY(f.open(QIODevice::WriteOnly));
                for (int i = 0; i < 57; ++i) f.write(("-p" + sim.ptyPath() + " -b 115200\n").toUtf8());
                o += comfile;
            }
            if (o == QLatin1String("-ff")) {
                const QString image = run + QStringLiteral("/lib.tov");
                QFile f(image);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(16512, '\x5a'));
                o += image;
            }
            args << o.replace(QStringLiteral("PTY"), sim.ptyPath());
        }
        QProcess p;
        Start(p, run, args);
        const QString log = run + QStringLiteral("/dbg.txt");
        QTRY_VERIFY_WITH_TIMEOUT(ReadText(log).contains(phaseLine), 15000);
        if (then == int(Then::SilenceAdapter)) QVERIFY(sim.control(QStringLiteral("silent on")));
        if (then == int(Then::RemoveAdapter)) sim.stop();
        QVERIFY(p.state() == QProcess::Running);

        qint64 elapsed = 0;
        SignalAndWait(p, SIGTERM, kPromptExitMs, &elapsed);
        qInfo("exit %lld ms after the signal", elapsed);
        // The shut-down ran in order: settings written, the log's last line.
        const QStringList lines = ReadLines(log);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().startsWith(QStringLiteral("****************************** Application Terminated at : ")),
                 qPrintable(lines.last()));
        QVERIFY(ReadText(SettingsPath(run)).contains(QStringLiteral("WindowPositionX=")));
    }

    void damagedSettingsAreReportedOnceOnStandardError() {
        const QString run = NewRunDir();
        QVERIFY(QDir().mkpath(QFileInfo(SettingsPath(run)).path()));
        const QByteArray damaged =
            "[Settings]\nAutoSearchOnStart=False\nExtendedBaudSearch=yes\nNote=\"open\n[Broken\nx=1\n";
        {
            QFile f(SettingsPath(run));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(damaged);
        }
        QProcess p;
        Start(p, run, {QStringLiteral("-noautodetect")}, false, true);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(SettingsPath(run) + QStringLiteral(".bak")), 10000);
        qint64 elapsed = 0;
        SignalAndWait(p, SIGTERM, 15000, &elapsed);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral(" could not be read; ")), 1);
        QVERIFY(err.contains(QStringLiteral("4 line(s) of the settings file ")));
        // Each line by its key where it has one, so it can be found.
        QVERIFY2(err.contains(QStringLiteral("(ExtendedBaudSearch on line 3, Note on line 4, line 5, line 6)")),
                 qPrintable(err));
        QCOMPARE(ReadText(SettingsPath(run) + QStringLiteral(".bak")).toUtf8(), damaged);
        const QByteArray after = ReadText(SettingsPath(run)).toUtf8();
        QVERIFY(after.contains("\nExtendedBaudSearch=yes\nNote=\"open\n"));
        QVERIFY(after.endsWith("\n[Broken\nx=1\n"));
    }

    void settingsTheProgramDoesNotChangeStayByteForByte() {
        // Every line the store would write differently, read at start-up and
        // handed back at shut-down; the window's position lines are the only
        // ones the run may change.
        const QByteArray lines =
            "[Settings]\n"
            "AutoSearchOnStart=False\n"
            "Semi=a;b\n"
            "Trailing=x   \n"
            "\tTabbed=y\n"
            " IndentedKey = x\n"
            "Key With Spaces=z\n"
            "K\xc3\xa9y=w\n"
            "ApertureSpeed=3 ; smoother\n"
            "\n"
            "[Other]\n"
            "x = 1\n";
        const QString run = NewRunDir();
        QVERIFY(QDir().mkpath(QFileInfo(SettingsPath(run)).path()));
        {
            QFile f(SettingsPath(run));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(lines);
        }
        QProcess p;
        Start(p, run, {QStringLiteral("-noautodetect"), QStringLiteral("-logdir") + run, QStringLiteral("-debugfile")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(run + QStringLiteral("/tov_debuglog.txt")), 10000);
        qint64 elapsed = 0;
        SignalAndWait(p, SIGTERM, 15000, &elapsed);
        QByteArray after = ReadText(SettingsPath(run)).toUtf8();
        // The window's own lines, added after the last line of [Settings].
        const QByteArray added = "ApertureSpeed=3 ; smoother\n";
        const qsizetype at = after.indexOf(added);
        QVERIFY(at >= 0);
        QByteArray own = after.mid(at + added.size(), after.indexOf("\n\n[Other]") + 1 - (at + added.size()));
        QVERIFY2(own.startsWith("WindowPositionX=") && own.contains("\nWindowPositionY="), own.constData());
        after.remove(at + added.size(), own.size());
        QCOMPARE(after, lines);
    }

    void unwritableSettingsAreReportedOnceOnStandardError_data() {
        QTest::addColumn<bool>("folder");  // the folder, else the file itself, cannot be written
        QTest::newRow("read-only folder") << true;
        QTest::newRow("read-only file") << false;
    }
    void unwritableSettingsAreReportedOnceOnStandardError() {
        QFETCH(bool, folder);
        const QString run = NewRunDir();
        const QString file = SettingsPath(run);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const QByteArray text = "[Settings]\nAutoSearchOnStart=False\nWindowPositionX=3\n";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        const QString blocked = folder ? QFileInfo(file).path() : file;
        if (!MakeUnwritable(blocked)) QSKIP("cannot make a file unwritable here");
        QProcess p;
        Start(p, run, {QStringLiteral("-noautodetect")}, false, true);
        // Said at start-up, while the window is there, and not again when the
        // write at shut-down fails.
        QByteArray early;
        QTRY_VERIFY_WITH_TIMEOUT((early += p.readAllStandardError()).contains("the settings cannot be saved"), 10000);
        qint64 elapsed = 0;
        SignalAndWait(p, SIGTERM, 15000, &elapsed);
        MakeWritable(blocked);
        const QString err = QString::fromUtf8(early + p.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("the settings cannot be saved")), 1);
        QVERIFY2(err.contains(blocked), qPrintable(err));
        QCOMPARE(ReadText(file).toUtf8(), text);
    }

    void debugLogReachesTheDiskWhileTheProgramRuns() {
        // A search of a silent adapter writes its lines for seconds; they are
        // on disk while it runs, and a kill keeps them.
        SimProcess sim;
        QVERIFY(sim.start({QStringLiteral("--silent")}));
        const QString run = NewRunDir();
        QProcess p;
        Start(p, run,
              {QStringLiteral("-p") + sim.ptyPath(), QStringLiteral("-logdir") + run, QStringLiteral("-debugfile"),
               QStringLiteral("dbg.txt")});
        const QString log = run + QStringLiteral("/dbg.txt");
        const QString attempt = QStringLiteral("Sending Command: rm 0,1");
        QTRY_VERIFY_WITH_TIMEOUT(ReadText(log).contains(attempt), 10000);
        QVERIFY(p.state() == QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
        const QString text = ReadText(log);
        QVERIFY(text.startsWith(QStringLiteral("****************************** New Debug Session at : ")));
        QVERIFY(text.contains(QStringLiteral("(Checking port ") + sim.ptyPath()));
        QVERIFY(text.contains(attempt));
    }
};

QTEST_GUILESS_MAIN(TestSigterm)
#include "test_sigterm.moc"
