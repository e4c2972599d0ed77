// What a line from the adapter costs the program, against what it costs the
// simulator to send it, measured in the same run: the real program (with its
// window offscreen, and without a window) connected to the simulator.
//
//   reports  the simulator sends report lines (focus only, then the four
//            kinds mixed) at 500 a second for 10 s; per line: the program's
//            CPU time and context switches (every thread), and their ratio
//            to the simulator's for the same lines (goal: at most 1.3 x the
//            simulator's CPU and 2 switches a line). The program's idle cost
//            over as long a time before is taken off.
//   idle     a library before 18 (its status polled every 100 ms) and nothing
//            else for 10 s: the program's CPU time as a ratio to the
//            simulator's over the same time (goal 1.5 x) and its context
//            switches per poll (goal 4), with the threads they fall on.
//
//   bench_linecost [reports|idle]... [--program PATH]...
//
// Each --program is measured in turn (default: the tov-device-interface
// beside this program), so an older build and a newer one compare in one
// run. CPU time is the scheduler's (/proc/PID/task/*/schedstat), switches
// voluntary plus involuntary (/proc/PID/task/*/status).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "tests/support/simprocess.h"

namespace {

struct Usage {
    double cpuUs = 0;
    double switches = 0;
};

// Summed over every thread the process has now.
Usage UsageOf(qint64 pid) {
    Usage u;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (sched.open(QIODevice::ReadOnly)) u.cpuUs += sched.readAll().split(' ').value(0).toDouble() / 1000.0;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                u.switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
    }
    return u;
}

Usage operator-(const Usage& a, const Usage& b) { return {a.cpuUs - b.cpuUs, a.switches - b.switches}; }

// Context switches of each thread now, by the thread's name.
std::map<QString, double> SwitchesByThread(qint64 pid) {
    std::map<QString, double> by;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                by[name] += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
    }
    return by;
}

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// "send" control lines at `perSecond`, for `seconds`, on the simulator's socket.
bool SendReports(const QString& socketPath, int perSecond, int seconds, const std::function<QByteArray(int)>& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int total = perSecond * seconds;
    char sink[4096];
    for (int i = 0; i < total;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        QByteArray batch;
        for (; i < total && i < elapsed * perSecond; ++i) batch += "send " + line(i) + "\n";
        for (qsizetype off = 0; off < batch.size();) {
            const ssize_t n = ::send(fd, batch.constData() + off, batch.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += n;
        }
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return true;
}

QByteArray FocusReport(int i) {
    return "%:" + QByteArray::number((i * 977) % 16384, 16).toUpper().rightJustified(4, '0');
}
QByteArray MixedReport(int i) {
    switch (i % 4) {
        case 0:
            return FocusReport(i);
        case 1:
            return "&:" + QByteArray::number(i % 40, 16).toUpper();
        case 2:
            return "@:" + QByteArray::number(24 + i % 82) + "mm,f40,20,f220";
        default:
            return "#:0000";
    }
}

// The program connected to a fresh simulator, ready once its lens poll runs.
class Session {
public:
    Session(const QString& program, bool window, const QStringList& simArgs) {
        m_control = m_dir.path() + QStringLiteral("/control");
        if (!m_sim.start(simArgs + QStringList{"--control", m_control})) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{
            QStringLiteral("-p") + m_sim.ptyPath(),   QStringLiteral("-b"),         QStringLiteral("115200"),
            QStringLiteral("-logdir") + m_dir.path(), QStringLiteral("-debugfile"), QStringLiteral("debug.txt")};
        if (!window) args.prepend(QStringLiteral("-headless"));
        m_app.start(program, args);
        if (!m_app.waitForStarted(5000)) return;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && !Log().contains(QStringLiteral("(Lens poll every "))) Wait(50);
        m_ready = Log().contains(QStringLiteral("(Lens poll every "));
        Wait(1500);  // the lens's first reports and the window's first paints
    }
    ~Session() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) m_app.kill();
        }
    }
    bool ready() const { return m_ready; }
    qint64 appPid() const { return m_app.processId(); }
    qint64 simPid() { return m_sim.pid(); }
    QString control() const { return m_control; }
    QString Log() const { return ReadText(m_dir.path() + QStringLiteral("/debug.txt")); }

private:
    QTemporaryDir m_dir;
    QString m_control;
    SimProcess m_sim;
    QProcess m_app;
    bool m_ready = false;
};

constexpr int kRate = 500, kSeconds = 10;

void Reports(const QString& program, bool window) {
    const char* mode = window ? "window  " : "headless";
    for (const bool mixed : {false, true}) {
        Session s(program, window, {"--lens", "zoom"});
        if (!s.ready()) {
            std::printf("  %s %s: the program did not connect\n", mode, mixed ? "mixed" : "focus");
            continue;
        }
        // Idle over as long a time, to be taken off.
        const Usage idle0 = UsageOf(s.appPid());
        Wait(kSeconds * 1000);
        const Usage idle = UsageOf(s.appPid()) - idle0;

        const qsizetype rx0 = s.Log().count(QStringLiteral("Rx<<<:"));
        const Usage app0 = UsageOf(s.appPid()), sim0 = UsageOf(s.simPid());
        SendReports(s.control(), kRate, kSeconds, mixed ? MixedReport : FocusReport);
        // Until every line is in the log (or a few seconds more).
        const int n = kRate * kSeconds;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && s.Log().count(QStringLiteral("Rx<<<:")) - rx0 < n) Wait(50);
        Wait(200);
        const double spent = (kSeconds * 1000.0 + static_cast<double>(t.elapsed())) / (kSeconds * 1000.0);
        const Usage app = UsageOf(s.appPid()) - app0, sim = UsageOf(s.simPid()) - sim0;
        const qsizetype got = s.Log().count(QStringLiteral("Rx<<<:")) - rx0;
        const double appUs = (app.cpuUs - idle.cpuUs * spent) / n, appSw = (app.switches - idle.switches * spent) / n;
        const double simUs = sim.cpuUs / n, simSw = sim.switches / n;
        std::printf(
            "  %s %-5s  %7.1f us %5.2f switches a line   simulator %6.1f us %5.2f   ratio CPU %5.2f x, "
            "switches %5.2f x   (%lld of %d lines logged)\n",
            mode, mixed ? "mixed" : "focus", appUs, appSw, simUs, simSw, appUs / simUs, appSw / simSw,
            static_cast<long long>(got), n);
    }
}

void Idle(const QString& program, bool window) {
    const char* mode = window ? "window  " : "headless";
    Session s(program, window, {"--lens", "zoom", "--library-version", "17"});
    if (!s.ready()) {
        std::printf("  %s: the program did not connect\n", mode);
        return;
    }
    const QString poll = QStringLiteral("Tx>>>:");
    const qsizetype tx0 = s.Log().count(poll);
    const Usage app0 = UsageOf(s.appPid()), sim0 = UsageOf(s.simPid());
    const std::map<QString, double> threads0 = SwitchesByThread(s.appPid());
    Wait(kSeconds * 1000);
    const Usage app = UsageOf(s.appPid()) - app0, sim = UsageOf(s.simPid()) - sim0;
    const std::map<QString, double> threads1 = SwitchesByThread(s.appPid());
    const qsizetype polls = s.Log().count(poll) - tx0;
    std::printf(
        "  %s  %7.1f ms CPU vs simulator %6.1f ms: %5.2f x   %5.2f switches a poll (%lld commands "
        "sent)\n",
        mode, app.cpuUs / 1000, sim.cpuUs / 1000, app.cpuUs / sim.cpuUs,
        polls ? app.switches / static_cast<double>(polls) : 0.0, static_cast<long long>(polls));
    // Where the switches are: the threads that take part in a poll.
    QString by;
    int taking = 0;
    for (const auto& [name, after] : threads1) {
        const auto before = threads0.find(name);
        const double perPoll = polls ? (after - (before == threads0.end() ? 0 : before->second)) / double(polls) : 0;
        if (perPoll < 0.05) continue;
        ++taking;
        by += QStringLiteral("%1%2 %3").arg(by.isEmpty() ? "" : ", ", name).arg(perPoll, 0, 'f', 2);
    }
    std::printf("            switches a poll by thread (%d threads): %s\n", taking, qPrintable(by));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("TOV_SIM"))
        qputenv("TOV_SIM", (dir + QStringLiteral("/tov-adapter-sim")).toLocal8Bit());
    QStringList programs, parts;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--program") && i + 1 < args.size())
            programs << args[++i];
        else if (args[i] == QStringLiteral("reports") || args[i] == QStringLiteral("idle"))
            parts << args[i];
        else {
            std::fprintf(stderr, "usage: bench_linecost [reports|idle]... [--program PATH]...\n");
            return 2;
        }
    }
    if (programs.isEmpty()) programs << dir + QStringLiteral("/tov-device-interface");
    if (parts.isEmpty()) parts = QStringList{"reports", "idle"};
    for (const QString& program : programs) {
        std::printf("%s\n", qPrintable(program));
        for (const QString& part : parts) {
            if (part == QStringLiteral("reports"))
                std::printf(" report lines, %d a second for %d s:\n", kRate, kSeconds);
            else
                std::printf(" idle, library 17 polled every 100 ms, %d s:\n", kSeconds);
            for (const bool window : {true, false}) {
                if (part == QStringLiteral("reports"))
                    Reports(program, window);
                else
                    Idle(program, window);
            }
        }
    }
    return 0;
}
