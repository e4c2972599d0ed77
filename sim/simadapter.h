#pragma once
// The simulated adapter as the host sees it on its serial line: command
// framing, routing through a chain of adapters, the line faults that tests
// inject, and the timed queue of bytes going back. It owns no file
// descriptor; the runner feeds it bytes and collects what it sends, with the
// time passed in explicitly so that it can be driven in-process.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/simunit.h"

namespace tovsim {

// Faults of the serial line and of the adapter's answering as a whole.
struct LinkFaults {
    bool silent = false;          // neither acts on nor answers anything
    int64_t silentAtUs = -1;      // becomes silent at this time
    int silentAfterCommands = 0;  // becomes silent once it has taken this many commands (0: never)
    int64_t delayUs = 0;          // every byte sent this much later
    int dropEvery = 0;            // every k-th line is lost
    bool crlf = false;            // lines end in CR LF
    int garbageEvery = 0;         // a line of noise before every k-th line
};

// An adapter behind port `port` of adapter `parent`, reached through its own
// port `upPort`. Units are numbered in the order given, the root being 0.
// The last three say how that adapter differs from the others: one whose
// firmware knows no "qp", one that refuses "rt", and a hung one that neither
// acts on nor answers anything (nor forwards to the adapters behind it).
struct ChainLink {
    int parent = 0;
    int port = 1;
    int upPort = 2;
    bool qpSupported = true;
    bool routingSupported = true;
    bool silent = false;

    bool operator==(const ChainLink&) const = default;
};

class SimAdapter : private UnitOutput {
public:
    explicit SimAdapter(UnitConfig root, const std::vector<ChainLink>& chain = {});

    // Bytes from the host at nowUs (monotonic microseconds).
    void OnBytes(const char* data, std::size_t n, int64_t nowUs);
    // Timed behaviour of every unit up to nowUs.
    void Tick(int64_t nowUs);

    // Bytes due at nowUs, each run with the line rate it is sent at.
    struct Chunk {
        std::string bytes;
        int baud = 0;
    };
    std::vector<Chunk> TakeOutput(int64_t nowUs);
    // Earliest time at which Tick or TakeOutput has something to do; -1 none.
    int64_t NextWakeUs() const;

    // The host-side line rate: the root adapter's.
    int BaudRate() const { return m_units[0]->Baud(); }
    bool Silent(int64_t nowUs) const;

    SimUnit& Unit(std::size_t i) { return *m_units[i]; }
    std::size_t UnitCount() const { return m_units.size(); }
    // Units along the current route; -1 at the end for an empty port.
    const std::vector<int>& Route() const { return m_route; }
    LinkFaults& Faults() { return m_faults; }

    // Called when "wc" stored the root adapter's configuration.
    std::function<void(const UnitConfig&)> onConfigWritten;
    // How "attach NAME" finds a lens; set by the program.
    std::function<std::optional<SimLensSpec>(const std::string&)> lensResolver;
    // The lens "attach" without a name brings back.
    SimLensSpec lastLens;

    // A run-time control line ("detach", "silent on", ...). Returns the reply,
    // or nullopt when the line is not one of the adapter's (see simcontrol.cpp).
    std::optional<std::string> Control(const std::string& line, int64_t nowUs);
    static const char* ControlHelp();

    // Sends a line as if the addressed adapter had (tests, "send").
    void InjectLine(const std::string& text, int64_t nowUs);

private:
    void Line(const std::string& text) override;
    void Raw(const std::string& bytes) override;
    void Push(std::string bytes);
    void OnLine(const std::string& line);
    bool RouteCommand(const std::string& cmd);
    int Addressed() const { return m_route.empty() ? -1 : m_route.back(); }
    // How far along the route commands get: up to and including the first
    // adapter that cannot pass them on (a hung one) or the empty port.
    std::size_t Reach() const;
    bool Hears(std::size_t depth) const;
    std::string Garbage();
    std::string Status() const;

    struct Pending {
        int64_t dueUs;
        std::string bytes;
        int baud;
    };
    std::vector<std::unique_ptr<SimUnit>> m_units;
    std::vector<std::vector<int>> m_children;  // [unit][port] -> unit or -1
    std::vector<bool> m_silentUnit;            // [unit]: a hung adapter of the chain
    std::vector<int> m_route{0};
    std::deque<Pending> m_out;
    std::string m_rx;
    LinkFaults m_faults;
    uint64_t m_linesSent = 0;
    int64_t m_nowUs = 0;
    std::mt19937 m_rng{540};
};

}  // namespace tovsim
