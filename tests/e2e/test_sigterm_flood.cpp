// The real program, offscreen or with -headless, connected to the simulated
// adapter while the adapter floods the port with one kind of report: SIGTERM
// still ends it through the normal shut-down, promptly and with every engine
// thread joined.
// A report's handler that processes the window's events once let the close
// run inside it, and the shut-down then waited out its whole bound for the
// delivery thread that was waiting for that very handler.
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <thread>

#include "tests/support/simprocess.h"

namespace {

QString ProgramPath() { return qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"); }

QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll());
}

// Far more than a prompt exit needs (a sanitizer build on a loaded machine
// once took just over 3 s), and still well under the 8 s a delivery thread
// that does not stop is waited for, which is what this test is here to catch.
constexpr int kPromptExitMs = 6000;

// Writes "send <line>" control lines to the simulator's control socket as
// fast as it takes them, until stopped; the replies are read and dropped.
class Flood {
public:
    Flood(const QString& socketPath, const QByteArray& line) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!m_ok) return;
        QByteArray chunk;
        for (int i = 0; i < 200; ++i) chunk += "send " + line + "\n";
        m_thread = std::thread([this, chunk] {
            char sink[4096];
            while (!m_stop.load()) {
                if (::send(m_fd, chunk.constData(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
            }
        });
    }
    ~Flood() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

class TestSigtermFlood : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void exitsPromptlyUnderAFlood_data() {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<bool>("headless");
        const std::pair<const char*, QByteArray> reports[] = {
            {"focus", "%:1a2b"},     {"aperture", "&:0005"},       {"lens status", "@:0018004600500032"},
            {"flags", "#:00000000"}, {"attach", "Lens Connected"}, {"removal", "Lens Disconnected"},
        };
        // The headless run has its own pump for the report handlers' event
        // processing, so it can hold up its shut-down on its own.
        for (const bool headless : {false, true})
            for (const auto& [kind, line] : reports)
                QTest::addRow("%s, %s", kind, headless ? "headless" : "window") << line << headless;
    }
    void exitsPromptlyUnderAFlood() {
        QFETCH(QByteArray, report);
        QFETCH(bool, headless);
        QVERIFY(m_dir.isValid());
        const QString run = m_dir.path() + QLatin1Char('/') +
                            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
        const QString control = run + QStringLiteral("/ctl");
        QVERIFY(QDir().mkpath(run));
        SimProcess sim;
        QVERIFY(sim.start({QStringLiteral("--control"), control}));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (headless) {
            // No display at all, as on a machine without one.
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QString::fromLatin1(name));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), run + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), run + QStringLiteral("/state"));
        p.setProcessEnvironment(env);
        // The headless run's status lines (one per attach or removal) go to a
        // file: a pipe nobody reads would hold the program up.
        if (headless)
            p.setStandardErrorFile(run + QStringLiteral("/stderr.txt"));
        else
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args;
        if (headless) args << QStringLiteral("-headless");
        args << QStringLiteral("-p") + sim.ptyPath() << QStringLiteral("-b") << QStringLiteral("115200")
             << QStringLiteral("-logdir") + run << QStringLiteral("-debugfile") << QStringLiteral("dbg.txt");
        p.start(ProgramPath(), args);
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));
        const QString log = run + QStringLiteral("/dbg.txt");
        // Connected, reporting on and the lens found: the poll runs.
        QTRY_VERIFY_WITH_TIMEOUT(ReadText(log).contains(QStringLiteral("Tx>>>:lc")), 20000);

        Flood flood(control, report);
        QVERIFY(flood.ok());
        QTRY_VERIFY_WITH_TIMEOUT(ReadText(log).count(QString::fromLatin1("Rx<<<:" + report)) > 200, 10000);

        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        const bool finished = p.waitForFinished(15000);
        const qint64 ms = t.elapsed();
        if (!finished) p.kill();
        QVERIFY2(finished, "still running 15 s after SIGTERM");
        qInfo("exit %lld ms after SIGTERM", static_cast<long long>(ms));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString text = ReadText(log);
        QVERIFY2(!text.contains(QStringLiteral("did not stop in time")), "an engine thread was left running");
        QVERIFY(text.trimmed()
                    .split(QLatin1Char('\n'))
                    .last()
                    .startsWith(QStringLiteral("****************************** Application Terminated at : ")));
        QVERIFY2(ms < kPromptExitMs, qPrintable(QStringLiteral("exit took %1 ms").arg(ms)));
    }
};

QTEST_GUILESS_MAIN(TestSigtermFlood)
#include "test_sigterm_flood.moc"
