#pragma once
// Measures how long the main thread's event loop goes without running: a
// 5 ms timer on the thread that creates the probe, and the worst lateness of
// its ticks (the time between two ticks beyond the 5 ms asked for). Off
// unless a run asks for it (TOV_STALL_PROBE in the environment, see
// StallProbe::FromEnvironment); tests and benchmarks make their own.
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class StallProbe {
public:
    static constexpr int kIntervalMs = 5;

    // Starts ticking on the calling thread's event loop.
    StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // The worst lateness seen so far, in microseconds, and when it ended
    // (microseconds since the probe started).
    int64_t WorstLatenessUs() const { return m_worstUs; }
    int64_t WorstAtUs() const { return m_worstAtUs; }
    int64_t Ticks() const { return m_ticks; }
    // The average lateness of a tick: a loop that runs, but only every so
    // often (a wait that sleeps between looks at the events), shows here.
    int64_t MeanLatenessUs() const { return m_ticks > 0 ? m_totalUs / m_ticks : 0; }
    // Forgets what was seen so far (a test's set-up is not part of its figure).
    void Reset();
    // One line: "stall probe: worst lateness 12.3 ms at 4.56 s over 789 ticks,
    // mean 0.4 ms".
    std::string Summary() const;

    // A probe when TOV_STALL_PROBE is set to anything but "" or "0", else null.
    static std::unique_ptr<StallProbe> FromEnvironment();

private:
    void Tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    int64_t m_lastUs = 0;
    int64_t m_worstUs = 0;
    int64_t m_worstAtUs = 0;
    int64_t m_ticks = 0;
    int64_t m_totalUs = 0;
};
