/*
 * Drives a one-shot tick by submitting delayed operations to the device runner, and measures time
 * with a stopwatch that can be stopped and continued. Timer calls and the queued callback meet in
 * one Shared block, whose lock guards its changing fields. Arming first disarms, which raises the
 * generation, and then submits a callback that carries the new number; the callback runs the tick
 * only while that number still matches. The stopwatch has its own lock and adds the running
 * stretch to the time already held.
 */
#include "lens/polltimer.h"

#include <utility>

#include "device/devicerunner.h"

struct PollTimer::Shared {
    std::function<void(OperationContext&)> tick;
    mutable std::mutex lock;
    std::condition_variable idle;  // a tick has ended
    bool armed = false;
    bool rearm = false;
    bool quit = false;
    bool inTick = false;
    int intervalMs = 100;
    // Which arming a queued tick belongs to: one armed before the last
    // Start or Stop does nothing when it comes due.
    std::uint64_t generation = 0;
    std::shared_ptr<Operation> pending;
};

PollTimer::PollTimer(DeviceRunner* runner, std::string name, std::function<void(OperationContext&)> tick)
    : m_runner(runner), m_name(std::move(name)), m_shared(std::make_shared<Shared>()) {
    m_shared->tick = std::move(tick);
}

PollTimer::~PollTimer() {
    // Shutdown lets go of the lock before the next line takes it, as the mutex is not recursive.
    // The wait ends only when the tick does, so a tick must not destroy its own timer.
    Shutdown();
    std::unique_lock<std::mutex> lk(m_shared->lock);
    m_shared->idle.wait(lk, [&] { return !m_shared->inTick; });
}

void PollTimer::SetInterval(int ms) {
    std::lock_guard<std::mutex> g(m_shared->lock);
    // 0 or -5 becomes 1. A tick already armed keeps its old delay; the new interval counts from
    // the next arming.
    m_shared->intervalMs = ms < 1 ? 1 : ms;
}

int PollTimer::Interval() const {
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->intervalMs;
}

void PollTimer::DisarmLocked() {
    Shared& s = *m_shared;
    s.armed = false;
    ++s.generation;
    // A tick not yet begun is taken off the runner; one that runs ends on its own.
    if (s.pending && s.pending->GetState() == Operation::State::Queued) s.pending->Cancel();
    s.pending.reset();
}

void PollTimer::ArmLocked(int delayMs) {
    // Disarming comes first, so a new arming replaces the old one. If this raises the generation
    // from 4 to 5, the callback carries 5; a later Stop makes it 6 and that callback returns
    // without ticking.
    DisarmLocked();
    Shared& s = *m_shared;
    if (s.quit || !m_runner) return;
    s.armed = true;
    const std::uint64_t generation = s.generation;
    // The caller still holds the lock, so the callback cannot pass its check before pending is
    // set. It captures the Shared block and not the timer, which may be gone by then.
    s.pending = m_runner->SubmitAfter(delayMs, m_name, [shared = m_shared, generation](OperationContext& ctx) {
        {
            std::lock_guard<std::mutex> g(shared->lock);
            if (shared->quit || !shared->armed || shared->generation != generation) return;
            // Cleared before the tick runs, so that an arming made inside the tick stays in force
            // afterwards.
            shared->armed = false;
            shared->pending.reset();
            shared->inTick = true;
        }
        try {
            // Runs without the lock, because the tick may call RearmIfEnabled, which takes it.
            shared->tick(ctx);
        } catch (...) {
            // A failed tick must not end the runner; the next one starts afresh.
        }
        {
            std::lock_guard<std::mutex> g(shared->lock);
            shared->inTick = false;
        }
        shared->idle.notify_all();
    });
}

void PollTimer::Start() {
    std::lock_guard<std::mutex> g(m_shared->lock);
    ArmLocked(m_shared->intervalMs);
}

void PollTimer::StartAfter(int delayMs) {
    std::lock_guard<std::mutex> g(m_shared->lock);
    ArmLocked(delayMs);
}

void PollTimer::Stop() {
    std::lock_guard<std::mutex> g(m_shared->lock);
    DisarmLocked();
}

bool PollTimer::Armed() const {
    std::lock_guard<std::mutex> g(m_shared->lock);
    // A tick that the runner dropped unrun (its cancel-all) does not come.
    return m_shared->armed && m_shared->pending && !m_shared->pending->Done();
}

void PollTimer::SetRearm(bool enable) {
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->rearm = enable;
}

bool PollTimer::RearmEnabled() const {
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->rearm;
}

void PollTimer::StopAndDisableRearm() {
    std::lock_guard<std::mutex> g(m_shared->lock);
    // Under one lock with the disarm: a RearmIfEnabled that came earlier is undone here, and a
    // later one finds the flag off.
    m_shared->rearm = false;
    DisarmLocked();
}

void PollTimer::RearmIfEnabled() {
    std::lock_guard<std::mutex> g(m_shared->lock);
    if (!m_shared->rearm) return;
    ArmLocked(m_shared->intervalMs);
}

void PollTimer::Shutdown() {
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->quit = true;
    DisarmLocked();
}

bool PollTimer::InTick() const {
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->inTick;
}

void Stopwatch::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_running = false;
    m_held = {};
}

void Stopwatch::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    // A second Start must not move the start time, or the stretch counted so far would be lost.
    if (m_running) return;
    m_running = true;
    m_startedAt = Clock::now();
}

void Stopwatch::Stop() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_running) return;
    m_held += Clock::now() - m_startedAt;
    m_running = false;
}

void Stopwatch::Restart() {
    std::lock_guard<std::mutex> g(m_lock);
    m_held = {};
    m_running = true;
    m_startedAt = Clock::now();
}

bool Stopwatch::Running() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_running;
}

std::int64_t Stopwatch::ElapsedMs() const {
    std::lock_guard<std::mutex> g(m_lock);
    Clock::duration d = m_held;
    // With 300 ms held and 50 ms since the last start this gives 350; m_held itself is unchanged,
    // so reading does not disturb the count.
    if (m_running) d += Clock::now() - m_startedAt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
