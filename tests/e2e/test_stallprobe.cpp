// The main thread keeps running its event loop while the adapter is slow,
// hung or busy: the real program, without a window and with its window
// offscreen, runs with its stall probe (TOV_STALL_PROBE) through a search of
// a silent port at all six rates, the identification of an adapter that
// hangs after the search found it, lens detection, a 16512-byte library
// upload, a mixed report flood and a scan of a chain of three adapters, and
// then ends on SIGTERM (the headless chain scan ends the run by itself). The
// flood lasts 5 s unless TOV_STALL_FLOOD_SECONDS asks for more (30 s for a
// run by hand). The probe's figure is printed for every case; the bound is
// asserted where the build asks for it (tests/support/stallprobe.h).
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/simprocess.h"
#include "tests/support/stallprobe.h"

namespace {

QString ProgramPath() { return qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"); }

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

QByteArray Library(int length, const QByteArray& name) {
    QByteArray img(length, '\0');
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    const QByteArray record = "TOVLIB:" + name + '\0';
    img.replace(64, record.size(), record);
    return img;
}

// Asks the simulator, through its control socket, for report lines of all
// four kinds in turn, as many as its line carries at `lineRate` (9 of 10
// bytes' time), until stopped.
class ReportFlood {
public:
    ReportFlood(const QString& socketPath, int lineRate) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!m_ok) return;
        m_thread = std::thread([this, lineRate] {
            using Clock = std::chrono::steady_clock;
            const double bytesPerSecond = lineRate / 10.0 * 0.9;
            const auto start = Clock::now();
            double wireBytes = 0;
            QByteArray pending;
            char sink[4096];
            for (int i = 0; !m_stop.load(); ++i) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                while (wireBytes < elapsed * bytesPerSecond) {
                    const QByteArray line = Report(i++);
                    wireBytes += line.size() + 1;
                    pending += "send " + line + "\n";
                }
                while (!pending.isEmpty()) {
                    const ssize_t n = ::send(m_fd, pending.constData(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n <= 0) break;
                    pending.remove(0, n);
                }
                while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ReportFlood() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    static QByteArray Report(int i) {
        switch (i % 4) {
            case 0:
                return "%:" + QByteArray::number((i * 977) % 16384, 16).toUpper().rightJustified(4, '0');
            case 1:
                return "&:" + QByteArray::number(i % 40, 16).toUpper();
            case 2:
                return "@:" + QByteArray::number(24 + i % 82) + "mm,f40,20,f220";
            default:
                return "#:0000";
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// How long the report flood lasts: TOV_STALL_FLOOD_SECONDS, 5 s unless set.
int FloodSeconds() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TOV_STALL_FLOOD_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 5;
}

// 6 distinct rates tried, and the log quiet since: the last rate's waits are over.
bool SearchedEveryRate(const QString& log) {
    static const QRegularExpression checking(QStringLiteral("\\(Checking port .* at baud (\\d+)\\)"));
    QSet<QString> rates;
    for (auto it = checking.globalMatch(log); it.hasNext();) rates.insert(it.next().captured(1));
    return rates.size() >= 6;
}

}  // namespace

class TestStallProbe : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_runs = 0;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(ProgramPath()), qPrintable(ProgramPath()));
        if (!stallprobe::BoundAsserted())
            qInfo("measuring only: TOV_ASSERT_STALL_BOUND is not set, the %.0f ms bound is not asserted",
                  stallprobe::kBoundMs);
    }

    void mainThreadKeepsRunning_data() {
        QTest::addColumn<bool>("window");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("programArgs");
        QTest::addColumn<bool>("extendedRates");
        QTest::addColumn<QString>("phaseDone");  // in the debug log, once the phase is over
        QTest::addColumn<int>("floodSeconds");

        for (const bool window : {false, true}) {
            const char* mode = window ? "window" : "headless";
            QTest::addRow("%s: silent port, six rates", mode)
                << window << QStringList{"--silent"} << QStringList{} << true << QString() << 0;
            // The search's four commands are answered; identification meets silence.
            QTest::addRow("%s: adapter hangs in identification", mode)
                << window << QStringList{"--silent-after-commands", "4"} << QStringList{"-b", "115200"} << false
                << QStringLiteral("The adapter stopped answering during identification") << 0;
            QTest::addRow("%s: lens detection", mode)
                << window << QStringList{"--lens", "zoom"} << QStringList{"-b", "115200"} << false
                << QStringLiteral("(Lens poll every ") << 0;
            QTest::addRow("%s: library upload", mode)
                << window << QStringList{"--baud", "38400", "--pace", "--lens", "zoom"}
                << QStringList{"-b", "38400", "-ff@LIBRARY@"} << false << QStringLiteral("(Library download complete)")
                << 0;
            QTest::addRow("%s: report flood", mode)
                << window << QStringList{"--pace", "--lens", "zoom"} << QStringList{"-b", "115200"} << false
                << QStringLiteral("(Lens poll every ") << FloodSeconds();
            QTest::addRow("%s: chain scan", mode)
                << window << QStringList{"--pace", "--chain", "3", "--lens", "prime"}
                << QStringList{"-b", "115200", "-scanchain"} << false << QStringLiteral("(Finished scanning)") << 0;
        }
    }

    void mainThreadKeepsRunning() {
        QFETCH(bool, window);
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, programArgs);
        QFETCH(bool, extendedRates);
        QFETCH(QString, phaseDone);
        QFETCH(int, floodSeconds);

        const QString run = m_dir.path() + QStringLiteral("/run%1").arg(++m_runs);
        QVERIFY(QDir().mkpath(run + QStringLiteral("/config/Tarvik Engineering")));
        if (extendedRates) {
            QFile ini(run + QStringLiteral("/config/Tarvik Engineering/TOV Device Interface.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[Settings]\nExtendedBaudSearch=True\n");
        }
        const QString library = run + QStringLiteral("/library.tov");
        {
            QFile f(library);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Library(16512, "Canon LC-540 Library v19z"));
        }
        for (QString& a : programArgs) a.replace(QStringLiteral("@LIBRARY@"), library);

        const QString control = run + QStringLiteral("/control");
        SimProcess sim;
        QVERIFY(sim.start(simArgs + QStringList{"--control", control}));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOV_STALL_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), run + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), run);
        if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        QStringList args{QStringLiteral("-p") + sim.ptyPath(), QStringLiteral("-logdir") + run,
                         QStringLiteral("-debugfile"), QStringLiteral("debug.txt")};
        if (!window) args.prepend(QStringLiteral("-headless"));
        program.start(ProgramPath(), args + programArgs);
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));

        const QString log = run + QStringLiteral("/debug.txt");
        if (phaseDone.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(SearchedEveryRate(ReadText(log)), 60000);
            // The last rate's answer time-outs: until the log has been quiet for 2 s.
            QElapsedTimer quiet;
            quiet.start();
            qint64 size = -1;
            for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && quiet.elapsed() < 2000;) {
                if (const qint64 now = QFileInfo(log).size(); now != size) {
                    size = now;
                    quiet.restart();
                }
                QTest::qWait(100);
            }
            QVERIFY(quiet.elapsed() >= 2000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(ReadText(log).contains(phaseDone), qPrintable(ReadText(log).right(2000)), 60000);
        }
        qint64 floodLines = 0;
        if (floodSeconds > 0) {
            const qsizetype before = ReadText(log).count(QStringLiteral("Rx<<<:"));
            {
                ReportFlood flood(control, 115200);
                QVERIFY(flood.ok());
                QTest::qWait(floodSeconds * 1000);
            }
            floodLines = ReadText(log).count(QStringLiteral("Rx<<<:")) - before;
            // 90 % of the line at about 12 bytes a report.
            QVERIFY2(floodLines > floodSeconds * 500, qPrintable(QString::number(floodLines)));
        }

        // A headless chain scan ends the run itself; a process not reaped yet
        // still has its id (QProcess reaps it from the event loop).
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            QVERIFY(program.waitForFinished(15000));
        }
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        const std::optional<double> worst = stallprobe::WorstMsIn(err);
        QVERIFY2(worst.has_value(), qPrintable(err));
        const QString summary = err.section(QStringLiteral("stall probe: "), 1).section(QLatin1Char('\n'), 0, 0);
        qInfo("%s: %s%s", QTest::currentDataTag(), qPrintable(summary),
              floodLines ? qPrintable(QStringLiteral(" (%1 flood lines)").arg(floodLines)) : "");
        if (stallprobe::BoundAsserted()) QVERIFY2(*worst <= stallprobe::kBoundMs, qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestStallProbe)
#include "test_stallprobe.moc"
