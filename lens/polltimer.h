#pragma once
// The two clocks of the lens poll: a one-shot timer whose ticks run on a
// worker thread of its own, and a stopwatch shared by the window thread (which
// restarts it on every user command) and the poll thread (which reads it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A one-shot timer. Start() arms it; one interval later the worker thread runs
// the tick, after which the timer is disarmed until armed again. A tick that
// re-arms at its end (RearmIfEnabled) makes the next tick come one interval
// after this one ended, so ticks never overlap and never queue up behind a
// slow one.
class PollTimer {
public:
    PollTimer(std::function<void()> tick, std::string threadName);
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

    // Ends the worker thread. A tick in progress may be waiting for the
    // caller's thread (a hand-over to the window thread): `pump` runs the
    // caller's pending work until that tick is over. Idempotent.
    void Shutdown(const std::function<void()>& pump);
    bool InTick() const { return m_inTick; }

private:
    void Run();

    std::function<void()> m_tick;
    std::string m_threadName;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_rearm = false;
    bool m_quit = false;
    int m_intervalMs = 100;
    std::chrono::steady_clock::time_point m_due;
    std::atomic<bool> m_inTick{false};
    std::thread m_thread;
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
