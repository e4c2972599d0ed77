// The device search over several ports, against tov-adapter-sim on ptys:
//  1. a full search of 1, 4 and 8 silent ports with an adapter answering at
//     19200 on the last one, one port after the other (the engine's search)
//     and side by side, and their ratio;
//  2. the program started headless on such a list until it has found the
//     adapter, with the adapter's port remembered from the last run and
//     without;
//  3. how soon a stop ends a search over silent ports.
//
//   bench_search [runs]      (default 1; the simulator is $TOV_SIM or the
//                             tov-adapter-sim beside this program, the
//                             program tov-device-interface beside it)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/discovery.h"
#include "device/portnames.h"
#include "device/portsearch.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/simprocess.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// `silent` silent simulators and one answering at 19200 after them, linked
// at <dir>/simK.
struct Rig {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string list;  // the "-p" value: every link, in order
    std::string last;  // the answering one's link

    bool Start(int silent) {
        for (int k = 0; k <= silent; ++k) {
            const QString link = dir.filePath(QStringLiteral("sim%1").arg(k));
            auto sim = std::make_unique<SimProcess>();
            QStringList args{"--link", link};
            args << (k < silent ? QStringList{"--silent"} : QStringList{"--baud", "19200", "--lens", "prime"});
            if (!sim->start(args)) return false;
            sims.push_back(std::move(sim));
            list += (list.empty() ? "" : ",") + link.toStdString();
            last = link.toStdString();
        }
        return true;
    }
};

// Milliseconds of one search of the rig's list, or -1 when it did not find
// the answering adapter.
double TimedSearch(SerialComms& engine, const Rig& rig, bool sideBySide) {
    QElapsedTimer t;
    t.start();
    SearchResult result;
    if (sideBySide) {
        result = discovery::SearchPorts(engine, SearchOptionsFromCommandLine({"-p" + rig.list}));
    } else {
        // The engine's search takes one named port; the list is the system's.
        result = discovery::Search(engine, SearchOptionsFromCommandLine({}));
    }
    const double ms = t.nsecsElapsed() / 1e6;
    engine.ClosePort();
    return result.outcome == SearchResult::Outcome::Found && result.port == rig.last ? ms : -1;
}

// Milliseconds from the program's start to its "found" line on stderr.
double TimedLaunch(const QString& program, const Rig& rig, const QString& configHome) {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_STATE_HOME"), configHome + QStringLiteral("/state"));
    proc.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    proc.start(program, {QStringLiteral("-headless"), QStringLiteral("-p") + QString::fromStdString(rig.list)});
    const QByteArray found = "found LC-540 on " + QByteArray::fromStdString(rig.last) + " at 19200\n";
    QByteArray err;
    double ms = -1;
    while (t.elapsed() < 120000 && proc.state() != QProcess::NotRunning) {
        proc.waitForReadyRead(5);
        err += proc.readAllStandardError();
        if (ms < 0 && err.contains(found)) ms = t.nsecsElapsed() / 1e6;
        // Where it was found is kept once the lens has been detected too.
        if (ms >= 0 && (err.contains("\nlens ") || err.contains("\nno lens") || t.elapsed() > ms + 10000)) break;
    }
    proc.terminate();
    proc.waitForFinished(10000);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const QString binDir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("TOV_SIM")) qputenv("TOV_SIM", (binDir + "/tov-adapter-sim").toLocal8Bit());
    const QString program = binDir + QStringLiteral("/tov-device-interface");

    std::printf("1. full search, N silent ports and the adapter at 19200 on the last one\n");
    for (const int silent : {1, 4, 8}) {
        Rig rig;
        if (!rig.Start(silent)) {
            std::fprintf(stderr, "cannot start the simulators (%s)\n", qgetenv("TOV_SIM").constData());
            return 1;
        }
        std::vector<std::string> listed;
        for (int k = 0; k <= silent; ++k)
            listed.push_back("Simulated adapter (" + rig.dir.filePath(QStringLiteral("sim%1").arg(k)).toStdString() +
                             ")");
        SetSerialPortListProvider([listed] { return listed; });
        SerialComms engine;
        engine.Initialize([] {});
        std::vector<double> sequential, sideBySide;
        for (int i = 0; i < runs; ++i) {
            sequential.push_back(TimedSearch(engine, rig, false));
            sideBySide.push_back(TimedSearch(engine, rig, true));
        }
        engine.ShutDown();
        SetSerialPortListProvider({});
        const double seq = Median(sequential), sbs = Median(sideBySide);
        if (seq < 0 || sbs < 0) {
            std::fprintf(stderr, "a search did not find the adapter\n");
            return 1;
        }
        std::printf("   N=%d  one after the other %9.1f ms   side by side %8.1f ms   ratio %5.2f x\n", silent, seq, sbs,
                    seq / sbs);
    }

    std::printf("2. launch -> found, 4 silent ports and the adapter at 19200 on the last one\n");
    {
        Rig rig;
        if (!rig.Start(4)) return 1;
        std::vector<double> cold, remembered;
        for (int i = 0; i < runs; ++i) {
            QTemporaryDir config;
            // The first run finds it by the full search and keeps where; the
            // second starts with that.
            cold.push_back(TimedLaunch(program, rig, config.path()));
            remembered.push_back(TimedLaunch(program, rig, config.path()));
        }
        const double c = Median(cold), r = Median(remembered);
        if (c < 0 || r < 0) {
            std::fprintf(stderr, "the program did not find the adapter\n");
            return 1;
        }
        std::printf("   without the last device %9.1f ms   with it remembered %8.1f ms   ratio %5.2f x\n", c, r, c / r);
    }

    std::printf("3. stop of a side-by-side search over 4 silent ports, after its second attempt\n");
    {
        Rig rig;
        if (!rig.Start(3)) return 1;
        SerialComms engine;
        engine.Initialize([] {});
        std::vector<double> latency;
        for (int i = 0; i < std::max(runs, 5); ++i) {
            std::atomic<bool> stop{false};
            std::atomic<int> attempt{0};
            const int token = engine.SubscribeSerialEvent([&](LinkEvent e, const std::string& text) {
                if (e == LinkEvent::DetectAttempt) attempt = std::atoi(text.c_str());
            });
            discovery::SearchOptions options = SearchOptionsFromCommandLine({"-p" + rig.list, "-b", "115200"});
            options.stopRequested = [&stop] { return stop.load(); };
            QElapsedTimer t;
            std::thread searcher([&] { discovery::SearchPorts(engine, options); });
            while (attempt.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            t.start();
            stop = true;
            searcher.join();
            latency.push_back(t.nsecsElapsed() / 1e6);
            engine.UnsubscribeSerialEvent(token);
        }
        engine.ShutDown();
        std::printf("   stop -> search returned: median %6.1f ms, max %6.1f ms (bound 100 ms)\n", Median(latency),
                    *std::max_element(latency.begin(), latency.end()));
    }
    return 0;
}
