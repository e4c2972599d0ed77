// Idle cost of the running program with a lens attached: the real program
// (offscreen) connected to the simulator, doing nothing but its lens poll and
// the adapter's reports. Measures the CPU time of the program's process over
// a window (default 30 s) as a percentage of one core.
//
//   bench_lensidle [seconds]
//
// Scenarios: a library with the newer features (keep-alive once a second;
// goal below 1 %), and an older library polled for its status every 100 ms
// at 115200 baud (goal below 3 %).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/simprocess.h"

namespace {

// utime + stime of a process in seconds, from /proc.
double CpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name in brackets, which may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

bool RunScenario(const char* name, const QStringList& simArgs, const QString& program, int seconds) {
    SimProcess sim;
    if (!sim.start(simArgs)) {
        std::fprintf(stderr, "%s: simulator did not start: %s\n", name, qPrintable(sim.errorOutput()));
        return false;
    }
    QTemporaryDir home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {QStringLiteral("-p") + sim.ptyPath(), QStringLiteral("-b"), QStringLiteral("115200"),
                        QStringLiteral("-logdir") + home.path()});
    if (!app.waitForStarted(5000)) {
        std::fprintf(stderr, "%s: program did not start\n", name);
        return false;
    }
    // Start-up, search, identification and lens detection.
    Wait(4000);
    const double before = CpuSeconds(app.processId());
    QElapsedTimer window;
    window.start();
    Wait(seconds * 1000);
    const double after = CpuSeconds(app.processId());
    const double elapsed = window.elapsed() / 1000.0;
    const QString status = sim.controlReply(QStringLiteral("status"));
    app.terminate();
    app.waitForFinished(10000);
    sim.stop();
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "%s: cannot read the program's CPU time\n", name);
        return false;
    }
    std::printf("%-40s %6.2f %% of one core (%.2f s CPU in %.1f s)\n", name, 100.0 * (after - before) / elapsed,
                after - before, elapsed);
    std::printf("   simulator: %s\n", qPrintable(status.left(160)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const QString dir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariable("TOV_SIM").isEmpty())
        qputenv("TOV_SIM", QFile::encodeName(dir + QStringLiteral("/tov-adapter-sim")));
    const QString program = dir + QStringLiteral("/tov-device-interface");
    bool ok =
        RunScenario("newer library, keep-alive every 1 s", {"--platform", "new", "--lens", "zoom"}, program, seconds);
    ok = RunScenario("library 17, status poll every 100 ms", {"--library-version", "17", "--lens", "zoom"}, program,
                     seconds) &&
         ok;
    return ok ? 0 : 1;
}
