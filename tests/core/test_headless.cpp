// The program with -headless against the simulated adapter: no window and no
// display, its status lines on stderr, and a termination signal that ends it
// in order with exit code 0 while it searches, while the adapter stops
// answering during identification, and once connected with a lens; the
// command line's library upload, and a termination signal during it. How long
// each exit takes is printed (the benchmark figure is in bench/); the bound
// here only says that it exits at all.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/support/simprocess.h"

class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void statusLinesAndDebugLog();
    void commandFileBatch();
    void manufacturingBatch();
    void sameCommandsAsTheWindow();
    void readsTheWindowsSettingsAndLeavesThem_data();
    void readsTheWindowsSettingsAndLeavesThem();
    void terminationEndsItInOrder_data();
    void terminationEndsItInOrder();
    void statusLinesABenchUserReads_data();
    void statusLinesABenchUserReads();
    void libraryUploadFromTheCommandLine();
    void newerPlatformUploadAtTheFirstSearch_data();
    void newerPlatformUploadAtTheFirstSearch();
    void terminationDuringTheLibraryUpload();
    void keepsLookingOnTheNamedPort_data();
    void keepsLookingOnTheNamedPort();
    void storedFocusScaleIsKeptWithoutAsking();
    void remembersTheAdapterForTheNextStart();
};

namespace {

struct Run {
    QTemporaryDir dir;
    QProcess proc;
    // The same program with its window, offscreen.
    bool window = false;

    void start(const QString& pty, const QStringList& extra = {}, const QString& baud = QStringLiteral("115200")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        proc.setProcessEnvironment(env);
        proc.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
                   (window ? QStringList() : QStringList{QStringLiteral("-headless")}) +
                       QStringList{QStringLiteral("-p") + pty} +
                       (baud.isEmpty() ? QStringList() : QStringList{QStringLiteral("-b"), baud}) +
                       QStringList{QStringLiteral("-debugfile"), QStringLiteral("-logdir"),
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

// A library image the simulator accepts, its name where the adapter reads it.
QByteArray Library(int length, const QByteArray& name) {
    QByteArray img(length, '\0');
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    const QByteArray record = "TOVLIB:" + name + '\0';
    img.replace(100, record.size(), record);
    return img;
}

// The commands of a debug log in order, without their time stamps.
QStringList SentCommands(const QString& log) {
    QStringList sent;
    static const QRegularExpression tx(QStringLiteral("Tx>>>:(.*?)\\s*@ time:"));
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = tx.match(line); m.hasMatch()) sent << m.captured(1);
    return sent;
}

// A query that went unanswered is followed by the resynchronisation and the
// same query again. On a loaded machine either run may meet one; what is
// compared is the sequence the program meant to send.
QStringList WithoutRetries(QStringList sent) {
    static const QString resync = QStringLiteral("rm 0,1");
    for (int i = 0; i + 2 < sent.size();) {
        if (sent[i + 1] == resync && sent[i + 2] == sent[i] && sent[i] != resync)
            sent.remove(i + 1, 2);
        else
            ++i;
    }
    return sent;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the simulator with this sent log was opened by a client at or after
// `since` (CLOCK_MONOTONIC seconds, the log's clock).
bool OpenedSince(const QString& sentLog, double since) {
    for (const QByteArray& line : ReadFile(sentLog).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && fields[1] == "open" && fields[0].toDouble() >= since) return true;
    }
    return false;
}

double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

QString SimMode(SimProcess& sim) {
    return QRegularExpression(QStringLiteral("mode=(\\w+)"))
        .match(sim.controlReply(QStringLiteral("status")))
        .captured(1);
}

// At 19200 with the simulator's line pacing a 16512-byte image takes about
// nine seconds: long enough to see the progress lines' rate and to stop it.
QString StartPacedUpload(SimProcess& sim, Run& run, const QString& imageOut, const QStringList& extra) {
    const QString imagePath = run.dir.filePath(QStringLiteral("lib.tov"));
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(Library(16512, "Canon LC-540 Library v19z"));
    file.close();
    QStringList simArgs{"--platform", "old", "--lens", "prime", "--pace", "--baud", "19200"};
    if (!imageOut.isEmpty()) simArgs << "--image-out" << imageOut;
    if (!sim.start(simArgs)) return {};
    run.start(sim.ptyPath(), QStringList{QStringLiteral("-ff") + imagePath} + extra, QStringLiteral("19200"));
    return imagePath;
}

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
    QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(QStringLiteral("\nno lens\n")), qPrintable(run.err()), 5000);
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

void TestHeadless::readsTheWindowsSettingsAndLeavesThem_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("searches");
    // No file: the defaults search, and the run writes only where it found the adapter.
    QTest::newRow("no file") << QByteArray() << true;
    // The window's choice holds; a line that cannot be read, another group and
    // the spelling of what was read stay as they were.
    QTest::newRow("automatic search off")
        << QByteArray(
               "[Settings]\nAutoSearchOnStart = False ; chosen in the window\nApertureSpeed=7\n"
               "this line cannot be read\n\n[FocusPresets]\nlens%201=4200\n")
        << false;
}

void TestHeadless::readsTheWindowsSettingsAndLeavesThem() {
    QFETCH(QByteArray, file);
    QFETCH(bool, searches);
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    Run run;
    const QString settingsPath = run.dir.filePath(QStringLiteral("config/Tarvik Engineering/TOV Device Interface.ini"));
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
        QFile f(settingsPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    run.start(sim.ptyPath());
    QVERIFY(run.proc.waitForStarted());
    if (searches) {
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon EF 24-105mm f/4 L IS USM\n")), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("no search: ")), 10000);
        QVERIFY2(run.err().contains(QStringLiteral("1 line(s) of the settings file")), qPrintable(run.err()));
    }
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
    QCOMPARE(run.debugLog().contains(QStringLiteral("Tx>>>")), searches);
    // A search that found the adapter keeps where, for the next one to try
    // first; nothing else is written.
    const QByteArray remembered = "[Settings]\nLastDeviceBaud=115200\nLastDevicePort=" + sim.ptyPath().toUtf8() + "\n";
    QCOMPARE(ReadFile(settingsPath), searches ? remembered : file);
}

void TestHeadless::sameCommandsAsTheWindow() {
    // Start-up up to the lens poll, and the shut-down after it: the polls in
    // between depend on how long each run is left running.
    QList<QStringList> startUp, shutDown;
    for (const bool window : {false, true}) {
        SimProcess sim;
        QVERIFY(sim.start({"--lens", "zoom"}));
        Run run;
        run.window = window;
        run.start(sim.ptyPath());
        QVERIFY(run.proc.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(SentCommands(run.debugLog()).contains(QStringLiteral("lc")), 15000);
        ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
        QVERIFY(run.proc.waitForFinished(10000));
        QCOMPARE(run.proc.exitCode(), 0);
        const QStringList sent = WithoutRetries(SentCommands(run.debugLog()));
        startUp << sent.mid(0, sent.indexOf(QStringLiteral("lc")) + 1);
        shutDown << sent.mid(sent.lastIndexOf(QStringLiteral("lc")) + 1);
    }
    QVERIFY(startUp[0].size() > 10);
    QCOMPARE(startUp[0], startUp[1]);
    QVERIFY(!shutDown[0].isEmpty());
    QCOMPARE(shutDown[0], shutDown[1]);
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

void TestHeadless::manufacturingBatch() {
    // The station's run without a window: a plain search, an upload with a
    // new default rate, then verbose output at that rate. The upload's
    // record goes to the manufacturing log and is its line's result; what
    // the window shows in boxes is on stderr.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("adapter.state"));
    SimProcess sim;
    QVERIFY(sim.start({"--platform", "old", "--lens", "prime", "--state", state}));
    Run run;
    const QString image = run.dir.filePath(QStringLiteral("lib.tov"));
    const QString batch = run.dir.filePath(QStringLiteral("batch.txt"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Library(16512, "Canon LC-540 Library v19z"));
    }
    const QString p = QStringLiteral("-p") + sim.ptyPath();
    {
        QFile f(batch);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("%1 -b 115200\n%1 -b 115200 -ff %2 -sb 9600\n%1 -b 9600 -v\n").arg(p, image).toUtf8());
    }
    run.start(sim.ptyPath(),
              {QStringLiteral("-comfile"), batch, QStringLiteral("-logfile"), QStringLiteral("mfg.txt")});
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("comfile: Error - test not performed\n")), 60000);
    const QString err = run.err();
    const QStringList results = [&] {
        QStringList r;
        for (const QString& line : err.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("comfile: "))) r << line.mid(9);
        return r;
    }();
    QCOMPARE(results.size(), 6);
    QCOMPARE(results[1], QStringLiteral("Error - device not detected"));
    QVERIFY2(results[3].startsWith(QStringLiteral("Time: ")) &&
                 results[3].endsWith(QStringLiteral(",XModem Error Code: 0,XModem Error Count: 0,Command Line: ") + p +
                                     QStringLiteral("-b115200-ff") + image + QStringLiteral("-sb9600")),
             qPrintable(results[3]));
    QVERIFY(err.contains(QStringLiteral("writing configurations: baud 9600, verbose off, legacy off\n")));
    QVERIFY(err.contains(QStringLiteral("writing configurations: baud 9600, verbose on, legacy off\n")));
    QCOMPARE(err.count(QStringLiteral("\nconfigurations written\n")), 2);
    QVERIFY(err.contains(QStringLiteral("found LC-540 on %1 at 9600\n").arg(sim.ptyPath())));
    // The log holds the one record, a tab for each of its commas.
    const QString logged = QString::fromUtf8(ReadFile(run.dir.filePath(QStringLiteral("logs/mfg.txt"))));
    QCOMPARE(logged, QString(results[3]).replace(QLatin1Char(','), QLatin1Char('\t')) + QLatin1Char('\n'));
    QCOMPARE(QString::fromLatin1(ReadFile(state)), QStringLiteral("baud=9600\nverbose=1\nlegacy=0\n"));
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
    const qsizetype before = run.err().size();
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    // A generous bound: that it exits at all, in order.
    QVERIFY(run.proc.waitForFinished(10000));
    qInfo("exit after SIGTERM: %lld ms", static_cast<long long>(t.elapsed()));
    QCOMPARE(run.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.proc.exitCode(), 0);
    QVERIFY2(run.debugLog().contains(QStringLiteral("Application Terminated")), qPrintable(run.err()));
    // The work that gave up did not lose the device or the lens: no line says so.
    const QString after = run.err().mid(before);
    for (const char* line : {"device lost", "no lens", "no device"})
        QVERIFY2(!after.contains(QLatin1String(line)), qPrintable(run.err()));
}

namespace {
enum class Port { Missing, HeldByAnotherProgram, Simulated };
}
Q_DECLARE_METATYPE(Port)

void TestHeadless::statusLinesABenchUserReads_data() {
    QTest::addColumn<Port>("port");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("control");  // sent once the lens line is there; empty: none
    QTest::addColumn<QString>("lines");    // on stderr in this order, %1 the port
    // Where and why, not only that nothing was found.
    QTest::newRow("missing port") << Port::Missing << QStringList() << QString()
                                  << QStringLiteral("no device: %1 at 115200 baud: no such device\n");
    QTest::newRow("port held by another program")
        << Port::HeldByAnotherProgram << QStringList{"--lens", "zoom"} << QString()
        << QStringLiteral("no device: %1 at 115200 baud: in use by another program\n");
    QTest::newRow("nothing answers") << Port::Simulated << QStringList{"--silent"} << QString()
                                     << QStringLiteral("no device: nothing answered on %1 at 115200 baud\n");
    // The lens cannot be asked through a library that is not valid: the
    // adapter's line says what is wrong, not the lens's echo of it.
    QTest::newRow("no valid library")
        << Port::Simulated << QStringList{"--lens", "zoom", "--bad-library"} << QString()
        << QStringLiteral(
               "found LC-540 on %1 at 115200\n"
               "no valid library: the adapter's library answers ERR17; upload one with -ff FILE\n"
               "lens not detected: the adapter has no valid library\n");
    // The lens is detected again after the adapter is back: its line says so.
    QTest::newRow("unplugged and back") << Port::Simulated << QStringList{"--lens", "zoom"}
                                        << QStringLiteral("unplug 1500")
                                        << QStringLiteral(
                                               "device lost\nfound LC-540 on %1 at 115200\n"
                                               "lens Canon EF 24-105mm f/4 L IS USM\n");
}

void TestHeadless::statusLinesABenchUserReads() {
    QFETCH(Port, port);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, control);
    QFETCH(QString, lines);
    SimProcess sim;
    Run run;
    QString path = run.dir.filePath(QStringLiteral("link"));
    int held = -1;
    if (port == Port::Missing) {
        path = run.dir.filePath(QStringLiteral("nothing"));
    } else if (port == Port::HeldByAnotherProgram) {
        QVERIFY(sim.start(simArgs));
        path = sim.ptyPath();
        held = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    } else {
        QVERIFY(sim.start(simArgs + QStringList{"--link", path}));
    }
    run.start(path);
    QVERIFY(run.proc.waitForStarted());
    if (!control.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon")), 10000);
        QVERIFY(sim.control(control));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(lines.arg(path)), qPrintable(run.err()), 15000);
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
    if (held >= 0) ::close(held);
}

void TestHeadless::libraryUploadFromTheCommandLine() {
    SimProcess sim;
    Run run;
    const QString imageOut = run.dir.filePath(QStringLiteral("image.out"));
    QVERIFY(!StartPacedUpload(sim, run, imageOut, {QStringLiteral("-logfile"), QStringLiteral("mfg.txt")}).isEmpty());
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("updating library from ")), 20000);
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("library uploaded (0 blocks sent again)\n")), 30000);
    const qint64 seconds = t.elapsed() / 1000;
    // The search's identification after the upload finds the new library and its lens.
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon")), 20000);
    QVERIFY2(run.err().contains(QStringLiteral("\nlibrary now running: Canon LC-540 Library v19z\n")),
             qPrintable(run.err()));
    QVERIFY(ReadFile(imageOut) == Library(16512, "Canon LC-540 Library v19z"));
    QCOMPARE(SimMode(sim), QStringLiteral("library"));
    // Progress moves, at most one line a second (plus the first at 0 %).
    const QStringList progress = run.err().split(QLatin1Char('\n')).filter(QRegularExpression("^upload \\d+%$"));
    QVERIFY2(progress.size() >= 4 && progress.size() <= seconds + 2, qPrintable(run.err()));
    QCOMPARE(progress.first(), QStringLiteral("upload 0%"));
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
    const QString record = QString::fromLatin1(ReadFile(run.dir.filePath(QStringLiteral("logs/mfg.txt"))));
    QVERIFY2(record.startsWith(QStringLiteral("Time: ")) &&
                 record.contains(QStringLiteral("\tSerial #: 20417\tPort:")) &&
                 record.contains(QStringLiteral("\tXModem Error Code: 0\tXModem Error Count: 0\tCommand Line: ")),
             qPrintable(record));
}

void TestHeadless::newerPlatformUploadAtTheFirstSearch_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("endAcknowledged");
    QTest::newRow("end acknowledged") << QStringList{} << true;
    QTest::newRow("end never acknowledged") << QStringList{"--xm-no-eot-ack"} << false;
}

void TestHeadless::newerPlatformUploadAtTheFirstSearch() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, endAcknowledged);
    // The first search of the run: no adapter has been identified yet, so
    // only the search's own answer tells the platform of the upload.
    SimProcess sim;
    Run run;
    const QString imageOut = run.dir.filePath(QStringLiteral("image.out"));
    const QByteArray image = Library(5000, "Canon LC-540 Library v2.14");
    const QString imagePath = run.dir.filePath(QStringLiteral("lib.tov"));
    {
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    QVERIFY(sim.start(QStringList{"--platform", "new", "--lens", "prime", "--image-out", imageOut} + simArgs));
    run.start(sim.ptyPath(), {QStringLiteral("-ff") + imagePath});
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon")), 30000);
    QVERIFY2(run.err().contains(QStringLiteral("\nlibrary uploaded (0 blocks sent again)\n"
                                               "library now running: Canon LC-540 Library v2.14\n")),
             qPrintable(run.err()));
    QVERIFY(ReadFile(imageOut) == image);
    QCOMPARE(SimMode(sim), QStringLiteral("library"));
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
    const QString log = run.debugLog();
    QVERIFY(SentCommands(log).contains(QStringLiteral("fupdate 0 5000")));
    // Complete without the end's ACK, and identified after that.
    const qsizetype complete = log.indexOf(QStringLiteral("(Library download complete)"));
    QVERIFY2(complete > 0, qPrintable(log.right(3000)));
    QCOMPARE(log.contains(QStringLiteral("(No ACK for the end of the transfer)")), !endAcknowledged);
    QVERIFY(SentCommands(log.mid(complete)).contains(QStringLiteral("bl")));
}

void TestHeadless::terminationDuringTheLibraryUpload() {
    SimProcess sim;
    Run run;
    QVERIFY(!StartPacedUpload(sim, run, QString(), {}).isEmpty());
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QRegularExpression("\nupload [1-9]\\d*%\n")), 20000);
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.proc.exitCode(), 0);
    // The last line: the stop did not lose the device.
    QVERIFY2(run.err().endsWith(QStringLiteral("\nlibrary upload stopped; the adapter stays in its bootloader\n")),
             qPrintable(run.err()));
    const QString log = run.debugLog();
    QVERIFY2(log.contains(QStringLiteral("(Upload stopped by the program after ")), qPrintable(log.right(2000)));
    QVERIFY(!log.contains(QStringLiteral("(Library download complete)")));
    QVERIFY(log.contains(QStringLiteral("Application Terminated")));
    // The search that ran the upload did not go on to identify the adapter:
    // its queries and the library start ("bl") never went out after the stop.
    QCOMPARE(SimMode(sim), QStringLiteral("bootloader"));
    const QStringList after =
        SentCommands(log.mid(log.indexOf(QStringLiteral("(Upload stopped by the program after "))));
    for (const char* query : {"vs", "hv", "sn 1", "bl"})
        QVERIFY2(!after.contains(QLatin1String(query)), qPrintable(after.join(QLatin1Char(' '))));
}

// Nobody presses Find on a bench: a search that leaves nothing connected on
// the port named with -p watches it, and searches again once an adapter
// answers there: an adapter plugged in after the start, and one whose
// library upload an unplug cut (its upload then runs again and completes).
void TestHeadless::keepsLookingOnTheNamedPort_data() {
    QTest::addColumn<bool>("uploadCut");
    QTest::newRow("adapter plugged in after the start") << false;
    QTest::newRow("upload cut by an unplug") << true;
}

void TestHeadless::keepsLookingOnTheNamedPort() {
    QFETCH(bool, uploadCut);
    SimProcess sim;
    Run run;
    const QString link = run.dir.filePath(QStringLiteral("link"));
    QStringList simArgs{"--link", link, "--lens", "prime"};
    QStringList extra;
    QString baud = QStringLiteral("115200");
    if (uploadCut) {
        const QString imagePath = run.dir.filePath(QStringLiteral("lib.tov"));
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Library(16512, "Canon LC-540 Library v19z"));
        file.close();
        simArgs << "--platform"
                << "old"
                << "--pace"
                << "--baud"
                << "19200";
        extra << QStringLiteral("-ff") + imagePath;
        baud = QStringLiteral("19200");
        QVERIFY(sim.start(simArgs));
    }
    run.start(link, extra, baud);
    QVERIFY(run.proc.waitForStarted());
    const QString found = QStringLiteral("found LC-540 on %1 at %2\n").arg(link, baud);
    QElapsedTimer back;
    if (uploadCut) {
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QRegularExpression("\nupload [1-9]\\d*%\n")), 30000);
        QVERIFY(sim.control(QStringLiteral("unplug 2000")));
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("\nno device: %1 at %2 baud: ").arg(link, baud)),
                                 10000);
        // The record of the failed upload belongs to the manufacturing log,
        // not to the line that says why nothing is connected.
        QVERIFY2(!run.err().contains(QStringLiteral("no device: Time:")), qPrintable(run.err()));
        back.start();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            run.err().contains(QStringLiteral("no device: %1 at %2 baud: no such device\n").arg(link, baud)), 10000);
        QVERIFY(sim.start(simArgs));
        back.start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.err().count(found), uploadCut ? 2 : 1, 15000);
    qInfo("found again %lld ms after %s", static_cast<long long>(back.elapsed()),
          uploadCut ? "the unplug (the port is back after 2000 ms)" : "the simulator started");
    if (uploadCut) {
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("library now running: Canon LC-540 Library v19z\n")),
                                 40000);
        QCOMPARE(SimMode(sim), QStringLiteral("library"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon")), 20000);
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
}

void TestHeadless::storedFocusScaleIsKeptWithoutAsking() {
    // The adapter sends a focus scale twice: the first is stored, the second
    // finds one stored and keeps it, as there is no one to ask; the run says so.
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    Run run;
    run.start(sim.ptyPath());
    QVERIFY(run.proc.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("lens Canon EF 24-105mm f/4 L IS USM\n")), 10000);
    const QString kept = QStringLiteral("focus scale: one is stored for this lens already; kept");
    for (int list = 0; list < 2; ++list) {
        for (const char* line : {"$:2D:2D:3E8", "$:64:64:1388", "$:FFFF:FFFF:23E8"})
            QVERIFY(sim.control(QStringLiteral("send ") + QLatin1String(line)));
        // The list's end has its focus range read, which the log shows.
        QTRY_VERIFY_WITH_TIMEOUT(SentCommands(run.debugLog()).count(QStringLiteral("fp")) >= 2 + list, 10000);
        if (list == 0) QVERIFY2(!run.err().contains(kept), qPrintable(run.err()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(kept), 10000);
    ::kill(static_cast<pid_t>(run.proc.processId()), SIGTERM);
    QVERIFY(run.proc.waitForFinished(10000));
    QCOMPARE(run.proc.exitCode(), 0);
    QCOMPARE(run.err().count(kept), 1);
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"

// A search over a list of ports finds the adapter behind silent ones at
// 19200 and keeps where; the next start tries that port at that rate first,
// and no other port of the list hears anything.
void TestHeadless::remembersTheAdapterForTheNextStart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b")),
                  c = dir.filePath(QStringLiteral("c"));
    SimProcess simA, simB, simC;
    QVERIFY(simA.start({"--silent", "--link", a, "--sent-log", a + ".log"}));
    QVERIFY(simB.start({"--baud", "19200", "--lens", "prime", "--link", b, "--sent-log", b + ".log"}));
    QVERIFY(simC.start({"--silent", "--link", c, "--sent-log", c + ".log"}));
    const QString found = QStringLiteral("found LC-540 on %1 at 19200\n").arg(b);
    const QString settings = QStringLiteral("config/Tarvik Engineering/TOV Device Interface.ini");

    Run first;
    first.start(b + "," + a + "," + c, {}, QString());
    QTRY_VERIFY_WITH_TIMEOUT(first.err().contains(found), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(first.err().contains(QStringLiteral("lens ")), 10000);
    ::kill(static_cast<pid_t>(first.proc.processId()), SIGTERM);
    QVERIFY(first.proc.waitForFinished(10000));
    QCOMPARE(first.proc.exitCode(), 0);
    const QByteArray stored = ReadFile(first.dir.filePath(settings));
    QVERIFY2(stored.contains("LastDevicePort=" + b.toUtf8() + "\n") && stored.contains("LastDeviceBaud=19200\n"),
             stored.constData());

    Run next;
    QVERIFY(QDir().mkpath(QFileInfo(next.dir.filePath(settings)).path()));
    QVERIFY(QFile::copy(first.dir.filePath(settings), next.dir.filePath(settings)));
    const double from = MonotonicSeconds();
    next.start(a + "," + b + "," + c, {}, QString());
    QTRY_VERIFY_WITH_TIMEOUT(next.err().contains(found), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(next.err().contains(QStringLiteral("lens ")), 10000);
    ::kill(static_cast<pid_t>(next.proc.processId()), SIGTERM);
    QVERIFY(next.proc.waitForFinished(10000));
    QCOMPARE(next.proc.exitCode(), 0);
    for (SimProcess* sim : {&simA, &simB, &simC}) sim->stop();
    QVERIFY(OpenedSince(b + ".log", from));
    QVERIFY(!OpenedSince(a + ".log", from));
    QVERIFY(!OpenedSince(c + ".log", from));
    QVERIFY2(next.debugLog().contains(QStringLiteral("(Trying the last device's port %1 at baud 19200 first)").arg(b)),
             qPrintable(next.debugLog()));
}
