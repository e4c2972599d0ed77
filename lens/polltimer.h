#pragma once
// The two clocks of the lens poll: a one-shot timer whose ticks run as
// operations on the device runner, one at a time with the adapter's other
// work, and a stopwatch shared by the main thread (which restarts it on
// every user command) and the tick (which reads it).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class DeviceRunner;
class Operation;
class OperationContext;

// A one-shot timer. Start() arms it; one interval later its tick runs as an
// operation on the runner (behind the work queued at that moment), after
// which the timer is disarmed until armed again. A tick that re-arms at its
// end (RearmIfEnabled) makes the next tick come one interval after this one
// ended, so ticks never overlap and never queue up behind a slow one. The
// timer has no thread of its own: while it waits, nothing runs.
class PollTimer {
public:
    // Without a runner the timer never ticks.
    PollTimer(DeviceRunner* runner, std::string name, std::function<void(OperationContext&)> tick);
    // Shutdown(), then waits for a tick that still runs: the runner (which
    // may wait for the caller's thread inside a tick) has ended before the
    // tick's owner goes.
    ~PollTimer();
    PollTimer(const PollTimer&) = delete;
    PollTimer& operator=(const PollTimer&) = delete;

    void SetInterval(int ms);
    int Interval() const;
    // Arms the timer for one tick after the interval (or `delayMs`), from now.
    void Start();
    void StartAfter(int delayMs);
    // Disarms it; a tick already running finishes.
    void Stop();
    bool Armed() const;

    // Whether a tick may re-arm the timer at its end. Kept under the timer's
    // own lock, so that a Stop with re-arming switched off is never undone by
    // a tick that was just finishing.
    void SetRearm(bool enable);
    bool RearmEnabled() const;
    void StopAndDisableRearm();
    // From the tick: Start() when re-arming is enabled.
    void RearmIfEnabled();

    // No tick starts after this; one that runs finishes on the runner.
    // Never waits. Idempotent.
    void Shutdown();
    bool InTick() const;

private:
    struct Shared;
    void ArmLocked(int delayMs);
    void DisarmLocked();

    DeviceRunner* m_runner;
    std::string m_name;
    // Shared with the queued tick, which may outlive a disarm.
    std::shared_ptr<Shared> m_shared;
};

// Milliseconds that count while running and hold their value while stopped.
// Safe to use from several threads.
class Stopwatch {
public:
    // 0, stopped.
    void Reset();
    // Counts on from its value.
    void Start();
    void Stop();
    // 0 and running.
    void Restart();
    bool Running() const;
    std::int64_t ElapsedMs() const;

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex m_lock;
    bool m_running = false;
    Clock::time_point m_startedAt{};
    Clock::duration m_held{};
};
