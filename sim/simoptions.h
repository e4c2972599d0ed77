#pragma once
// Command line, usage text and the stored-configuration file of
// tov-adapter-sim.
#include <optional>
#include <string>
#include <vector>

#include "sim/simadapter.h"

namespace tovsim {

struct SimOptions {
    UnitConfig unit;
    std::vector<ChainLink> chain;
    LinkFaults faults;
    int64_t silentAfterMs = -1;
    XmodemFaults upload;
    std::string linkPath;
    std::string statePath;
    std::string controlPath;
    std::string sentLogPath;
    int baud = 0;  // rate after power-on; 0: stored or 115200
    bool pace = false;
    std::string lens;      // empty: the built-in prime
    std::string lensList;  // empty: the lens list beside the program
    bool noLens = false;
    bool manualFocus = false;
    bool statusAnswerPrefixed = false;  // "ls" answers "@:" + status
    std::optional<uint32_t> flags;
    bool readStdin = true;
    bool help = false;
    bool version = false;
};

// False with a message in *error for an unknown option or a bad value.
bool ParseOptions(const std::vector<std::string>& args, SimOptions& opt, std::string* error);
std::string UsageText();

// "N" (a line of N adapters) or "parent.port=upport[:flag...],..." with the
// flags no-qp, no-routing and silent (see sim/README.md).
bool ParseChain(const std::string& text, std::vector<ChainLink>& chain);

// The stored configuration: "baud=", "verbose=", "legacy=" lines.
bool LoadState(const std::string& path, UnitConfig& cfg);
bool SaveState(const std::string& path, const UnitConfig& cfg);

// The lens list beside the running program.
std::string DefaultLensListPath();
// A built-in lens by name, else the first matching entry of the lens list,
// else a lens described in the lens-list line form.
std::optional<SimLensSpec> ResolveLens(const std::string& name, const std::string& listPath);

}  // namespace tovsim
