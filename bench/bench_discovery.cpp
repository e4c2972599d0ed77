// Wall time of a device search that finds the adapter in its first attempt,
// and of identifying a version-18 library, against tov-adapter-sim with its
// byte pacing on. Each figure is printed beside the floor that the prescribed
// waits alone give, so what the engine adds on top is visible.
//
//   bench_discovery [runs]      (default 10; the simulator is $TOV_SIM or the
//                                tov-adapter-sim beside this program)
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "device/identification.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/simprocess.h"

namespace {

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

void Print(const char* what, const Stats& s, double floorMs, int runs) {
    const double overhead = floorMs > 0 ? (s.median - floorMs) / floorMs * 100.0 : 0.0;
    std::printf("%-44s runs %3d  median %8.1f ms  min %8.1f  max %8.1f  floor %6.1f ms  overhead %+6.1f %%\n", what,
                runs, s.median, s.min, s.max, floorMs, overhead);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (qEnvironmentVariableIsEmpty("TOV_SIM"))
        qputenv("TOV_SIM", (QCoreApplication::applicationDirPath() + "/tov-adapter-sim").toLocal8Bit());

    // Paced first (the line rate of a real adapter), then unpaced to show what
    // the engine itself costs beyond the waits.
    for (const bool paced : {true, false}) {
        SimProcess sim;
        if (!sim.start(paced ? QStringList{"--pace"} : QStringList{})) {
            std::fprintf(stderr, "cannot start the simulator (%s)\n", qgetenv("TOV_SIM").constData());
            return 1;
        }
        const std::string pty = sim.ptyPath().toStdString();
        const std::string tag = paced ? " (paced)" : " (unpaced)";

        SerialComms engine;
        engine.Initialize([] { QCoreApplication::processEvents(); });

        // Search of one given port at one rate: the adapter answers the first
        // version query, after which the search waits 400 ms for the rest of the
        // answer. That sleep is the only wait the search cannot end early.
        std::vector<double> search;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const std::string result =
                SearchResultText(discovery::Search(engine, SearchOptionsFromCommandLine({"-p" + pty, "-b", "115200"})));
            search.push_back(t.nsecsElapsed() / 1e6);
            if (result != pty + ":115200") {
                std::fprintf(stderr, "search %d returned \"%s\"\n", i + 1, result.c_str());
                return 1;
            }
        }
        Print(("search, attempt 1 at 115200" + tag).c_str(), Summarise(search), discovery::SettleSleepMs(1), runs);

        // Identification of a version-18 library: the library keeps running, and
        // the only wait that never ends early is the 50 ms one for "DONE". At
        // 115200 baud the 55 bytes of commands and answers add about 5 ms of line
        // time on top when paced.
        std::vector<double> ident;
        int revision = -1;
        for (int i = 0; i < runs; ++i) {
            s_controllerInfo info;
            QElapsedTimer t;
            t.start();
            identification::GetBasicInfo(engine, info, false);
            ident.push_back(t.nsecsElapsed() / 1e6);
            revision = info.libraryrevision;
        }
        Print(("identification, v18 library" + tag).c_str(), Summarise(ident), 50.0, runs);
        if (revision != 18) std::printf("  (library version read as %d, not 18)\n", revision);

        engine.ShutDown();
        sim.stop();
    }
    return 0;
}
