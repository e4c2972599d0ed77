// How soon the run without a window finds an adapter that comes after it:
// the real program (-headless -p LINK) started before the simulator, timed
// from the simulator's start to the program's "found" line, and from an
// unplug of the connected adapter (the port gone for a second) to the
// "found" line after it. Goal: found within 3 s of the simulator's start.
//
//   bench_headless [runs]      (default 5)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/simprocess.h"

namespace {

struct Program {
    QProcess proc;
    QByteArray err;

    // Waits for `text` to occur `count` times on stderr; false when the time is up.
    bool waitFor(const QByteArray& text, int count, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            proc.waitForReadyRead(10);
            err += proc.readAllStandardError();
            if (err.count(text) >= count) return true;
        }
        return false;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Print(const char* what, const std::vector<double>& v, double goalMs) {
    if (v.empty()) return;
    std::printf("%-40s runs %2zu  median %7.0f ms  min %7.0f  max %7.0f", what, v.size(), Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    if (goalMs > 0) std::printf("  goal <= %.0f ms", goalMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString dir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("TOV_SIM")) qputenv("TOV_SIM", (dir + "/tov-adapter-sim").toLocal8Bit());

    std::vector<double> plugged, replugged;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        const QString link = home.filePath(QStringLiteral("link"));
        Program program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        program.proc.setProcessEnvironment(env);
        program.proc.start(dir + "/tov-device-interface",
                           {QStringLiteral("-headless"), QStringLiteral("-p") + link,
                            QStringLiteral("-logdir") + home.filePath(QStringLiteral("logs"))});
        if (!program.waitFor("no device: ", 1, 10000)) {
            std::fprintf(stderr, "run %d: the program's search did not end: %s\n", run, program.err.constData());
            return 1;
        }
        // Not at the moment of its search: any time the adapter may come.
        QThread::msleep(static_cast<unsigned long>(300 * run));
        SimProcess sim;
        QElapsedTimer t;
        t.start();
        if (!sim.start({"--link", link, "--lens", "prime"})) {
            std::fprintf(stderr, "cannot start the simulator (%s)\n", qgetenv("TOV_SIM").constData());
            return 1;
        }
        if (!program.waitFor("found LC-540 on ", 1, 20000) || !program.waitFor("\nlens ", 1, 10000)) {
            std::fprintf(stderr, "run %d: not found: %s\n", run, program.err.constData());
            return 1;
        }
        plugged.push_back(static_cast<double>(t.elapsed()));
        t.start();
        sim.control(QStringLiteral("unplug 1000"));
        if (!program.waitFor("found LC-540 on ", 2, 20000)) {
            std::fprintf(stderr, "run %d: not found after the unplug: %s\n", run, program.err.constData());
            return 1;
        }
        replugged.push_back(static_cast<double>(t.elapsed()));
        program.proc.terminate();
        program.proc.waitForFinished(10000);
    }
    Print("found after the simulator's start", plugged, 3000);
    Print("found again after a 1000 ms unplug", replugged, 0);
    return 0;
}
