// tov-adapter-sim: plays an LC-540 lens adapter on a pseudo-terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/simadapter.h"
#include "sim/simoptions.h"
#include "sim/simrunner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tovsim::SimOptions opt;
    std::string error;
    if (!tovsim::ParseOptions(args, opt, &error)) {
        std::fprintf(stderr, "tov-adapter-sim: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(tovsim::UsageText().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        // The version of the program it ships with, as that one shows it.
        std::printf("tov-adapter-sim %s\n", TOV_SHOWN_VERSION);
        return 0;
    }
    if (!opt.statePath.empty()) tovsim::LoadState(opt.statePath, opt.unit);
    if (opt.baud > 0) opt.unit.defaultBaud = opt.baud;

    const std::string lensName = opt.lens.empty() ? "prime" : opt.lens;
    const auto lens = tovsim::ResolveLens(lensName, opt.lensList);
    if (!lens) {
        std::fprintf(stderr,
                     "tov-adapter-sim: no lens named \"%s\" (built-in: prime, zoom, powerzoom, noscale, slowscale)\n",
                     lensName.c_str());
        return 2;
    }

    tovsim::SimAdapter adapter(opt.unit, opt.chain);
    adapter.Faults() = opt.faults;
    adapter.Unit(0).UploadFaults() = opt.upload;
    adapter.lastLens = *lens;
    const std::string listPath = opt.lensList;
    adapter.lensResolver = [listPath](const std::string& name) { return tovsim::ResolveLens(name, listPath); };
    const std::string statePath = opt.statePath;
    adapter.onConfigWritten = [statePath](const tovsim::UnitConfig& cfg) {
        if (!statePath.empty() && !tovsim::SaveState(statePath, cfg))
            std::fprintf(stderr, "tov-adapter-sim: cannot write %s\n", statePath.c_str());
    };

    tovsim::RunnerOptions ropt;
    ropt.linkPath = opt.linkPath;
    ropt.controlPath = opt.controlPath;
    ropt.readStdin = opt.readStdin;
    ropt.pace = opt.pace;
    ropt.sentLogPath = opt.sentLogPath;
    tovsim::SimRunner runner(adapter, ropt);
    if (!runner.Start()) return 1;

    // The lens is in place when the adapter powers up: no attach report.
    const int64_t now = tovsim::MonotonicUs();
    std::vector<std::string> discard;
    if (!opt.noLens) adapter.Unit(0).Lens().Attach(*lens, now - 1'000'000, discard);
    if (opt.manualFocus) adapter.Unit(0).Lens().SetManualFocus(true, now, discard);
    adapter.Unit(0).Lens().SetStatusAnswerPrefixed(opt.statusAnswerPrefixed);
    if (opt.flags) adapter.Unit(0).Lens().SetFlagsOverride(opt.flags, now, discard);
    if (opt.silentAfterMs >= 0) adapter.Faults().silentAtUs = now + opt.silentAfterMs * 1000;
    return runner.Run();
}
