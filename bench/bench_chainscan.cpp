// Wall time of the chain scan per adapter that answers and per port with
// nothing behind it, over the engine against tov-adapter-sim's chains with
// its byte pacing on, beside the sum of the waits the scan's description
// gives each (the time-outs of its commands, as if every one ran out).
//
// An adapter's time runs from the walk turning to it to the walk turning to
// the next one: its identification, library name, bootloader entry, "qp"
// and the "rt" of its first port. An empty port's runs from the walk
// turning to it (after the parent's "rt") to the next one.
//
//   bench_chainscan [runs]      (default 3; the simulator is $TOV_SIM or the
//                                tov-adapter-sim beside this program)
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/chainscan.h"
#include "device/enginescanlink.h"
#include "device/serialcomms.h"
#include "tests/support/simprocess.h"

namespace {

// The description's waits, in ms, for the parts of the walk timed here.
// An adapter with a version-18 library: routing cut (50); identification
// (library version: "tu0" 50, "rm 0,1" 50, "DONE" 50, "vs" 200; "bv", "hv",
// "sn 1" 50 each); "lv 1" 2000; "\rex" 5000 and "In bootloader" 1000,
// "rm 0,1" 50; "qp" 50; one "rt" 50.
constexpr double kAdapterWaitsMs = 50 + (50 + 50 + 50 + 200) + 3 * 50 + 2000 + 5000 + 1000 + 50 + 50 + 50;
// Of those, the one that always runs out: nothing answers "DONE".
constexpr double kAdapterFloorMs = 50;
// A port with nothing behind it, as described (nothing answering, no
// "nodevice" branch): routing cut (50); identification of nobody (library
// version 350; "tu0" 50, "vs" 200, "\rex" 5000 and "In bootloader" 1000,
// "rm 0,1" 50, "vs" 200; "hv", "sn 1" 50 each; "\rbl" and its answers 5000,
// "vs" and "s:" 2000); the bootloader entry again (5000, 1000, 50); "qp" 50;
// routing cut back (50). The busy receiver's phase after each "\rex" adds up
// to 25 s more each, which makes the description's "about 70 s".
constexpr double kEmptyPortWaitsMs =
    50 + (350 + 50 + 200 + 5000 + 1000 + 50 + 200 + 50 + 50 + 5000 + 2000) + (5000 + 1000 + 50) + 50 + 50;
constexpr double kEmptyPortDescribedMs = 70000;

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

void Print(const char* what, const std::vector<double>& v, double waitsMs) {
    const Stats s = Summarise(v);
    std::printf("%-34s n %3zu  median %7.1f ms  min %7.1f  max %7.1f  text's waits %8.1f ms (%5.1f %%)\n", what,
                v.size(), s.median, s.min, s.max, waitsMs, waitsMs > 0 ? s.median / waitsMs * 100.0 : 0.0);
}

// The walk over the engine, with the time of every adapter it turns to and
// whether anything answered there.
class TimedLink : public EngineScanLink {
public:
    explicit TimedLink(SerialComms& engine) : EngineScanLink(engine, [] { return false; }) { m_clock.start(); }

    void Log(const std::string& line) override {
        EngineScanLink::Log(line);
        if (line.rfind("(No device found on port", 0) == 0 && !m_turns.empty()) m_turns.back().empty = true;
        if (line == chainscan::kFinishedText) Mark();
    }
    void Progress(const chainscan::ScanProgress& p) override {
        EngineScanLink::Progress(p);
        Mark();
        m_turns.push_back({m_clock.nsecsElapsed() / 1e6, 0, false});
    }

    struct Turn {
        double startMs, ms;
        bool empty;
    };
    const std::vector<Turn>& Turns() const { return m_turns; }

private:
    void Mark() {
        if (!m_turns.empty() && m_turns.back().ms == 0)
            m_turns.back().ms = m_clock.nsecsElapsed() / 1e6 - m_turns.back().startMs;
    }
    QElapsedTimer m_clock;
    std::vector<Turn> m_turns;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (qEnvironmentVariableIsEmpty("TOV_SIM"))
        qputenv("TOV_SIM", (QCoreApplication::applicationDirPath() + "/tov-adapter-sim").toLocal8Bit());

    struct Layout {
        const char* name;
        QStringList args;
    };
    const std::vector<Layout> layouts{
        {"one adapter", {}}, {"line of three", {"--chain", "2"}}, {"tree of four", {"--chain", "0.2=1,0.3=4,1.0=2"}}};
    std::vector<double> adapters, empties;
    for (const Layout& layout : layouts) {
        std::vector<double> whole;
        double wholeWaitsMs = 0;
        for (int i = 0; i < runs; ++i) {
            SimProcess sim;
            if (!sim.start(QStringList{"--pace"} + layout.args)) {
                std::fprintf(stderr, "cannot start the simulator (%s)\n", qgetenv("TOV_SIM").constData());
                return 1;
            }
            SerialComms engine;
            engine.Initialize([] { QCoreApplication::processEvents(); });
            std::string error;
            if (!engine.OpenPort(sim.ptyPath().toStdString(), 115200, &error)) {
                std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(sim.ptyPath()), error.c_str());
                return 1;
            }
            TimedLink link(engine);
            QElapsedTimer t;
            t.start();
            chainscan::ScanOutcome outcome;
            {
                WireSession wire = engine.TakeWireSession();
                outcome = chainscan::ScanAllDevices(link);
            }
            whole.push_back(t.nsecsElapsed() / 1e6);
            if (outcome.end != chainscan::ScanOutcome::End::Finished) {
                std::fprintf(stderr, "%s: the scan did not finish\n", layout.name);
                return 1;
            }
            wholeWaitsMs = 0;
            for (const TimedLink::Turn& turn : link.Turns()) {
                (turn.empty ? empties : adapters).push_back(turn.ms);
                wholeWaitsMs += turn.empty ? kEmptyPortWaitsMs : kAdapterWaitsMs;
            }
            if (i == 0)
                std::printf("%-14s %zu adapters, %zu empty ports\n", layout.name, outcome.adapters.size(),
                            static_cast<size_t>(std::count_if(link.Turns().begin(), link.Turns().end(),
                                                              [](const TimedLink::Turn& x) { return x.empty; })));
            engine.ShutDown();
            sim.stop();
        }
        Print((std::string("whole scan, ") + layout.name).c_str(), whole, wholeWaitsMs);
    }
    Print("per adapter that answers", adapters, kAdapterWaitsMs);
    std::printf("%-34s (the wait that always runs out: %.0f ms)\n", "", kAdapterFloorMs);
    Print("per empty port", empties, kEmptyPortWaitsMs);
    std::printf("%-34s (described as about %.0f s with the busy receiver's phases)\n", "",
                kEmptyPortDescribedMs / 1000);
    return 0;
}
