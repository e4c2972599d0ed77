/*
 * Runs one worker thread that sleeps on a condition variable until the timer is armed and due,
 * then calls the tick with the lock released. Arming, stopping and re-arming only change fields
 * under m_lock and wake the worker, which judges the state anew after each wake. Shutdown sets
 * m_quit, waits out a running tick and joins the thread. The stopwatch is separate: it adds
 * finished stretches to m_held and the current one when read.
 */
#include "lens/polltimer.h"

#include <pthread.h>

#include <utility>

PollTimer::PollTimer(std::function<void()> tick, std::string threadName)
    : m_tick(std::move(tick)), m_threadName(std::move(threadName)) {
    m_thread = std::thread([this] { Run(); });
}

// Without a pump this only waits, so an owner whose tick hands work to the destroying thread must
// call Shutdown with a pump first.
PollTimer::~PollTimer() { Shutdown({}); }

void PollTimer::SetInterval(int ms) {
    std::lock_guard<std::mutex> g(m_lock);
    m_intervalMs = ms < 1 ? 1 : ms;
}

int PollTimer::Interval() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_intervalMs;
}

void PollTimer::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    m_armed = true;
    // Arming again moves the due time instead of adding a tick: with 100 ms, starts at 0 and 60
    // give one tick at 160.
    m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_intervalMs);
    m_cv.notify_all();
}

void PollTimer::StartAfter(int delayMs) {
    std::lock_guard<std::mutex> g(m_lock);
    m_armed = true;
    m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs);
    m_cv.notify_all();
}

void PollTimer::Stop() {
    std::lock_guard<std::mutex> g(m_lock);
    m_armed = false;
    m_cv.notify_all();
}

bool PollTimer::Armed() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_armed;
}

void PollTimer::SetRearm(bool enable) {
    std::lock_guard<std::mutex> g(m_lock);
    m_rearm = enable;
}

bool PollTimer::RearmEnabled() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_rearm;
}

void PollTimer::StopAndDisableRearm() {
    std::lock_guard<std::mutex> g(m_lock);
    m_rearm = false;
    m_armed = false;
    m_cv.notify_all();
}

void PollTimer::RearmIfEnabled() {
    std::lock_guard<std::mutex> g(m_lock);
    // Test and arming share one lock hold, so StopAndDisableRearm either comes first and is seen
    // here, or comes later and disarms again.
    if (!m_rearm) return;
    m_armed = true;
    m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_intervalMs);
    m_cv.notify_all();
}

void PollTimer::Shutdown(const std::function<void()>& pump) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = true;
        m_armed = false;
        m_cv.notify_all();
    }
    if (!m_thread.joinable()) return;
    // No tick starts after m_quit; one that runs may need the caller's thread.
    while (m_inTick) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_thread.join();
}

void PollTimer::Run() {
    // Linux refuses thread names longer than 15 characters plus the terminator, hence the cut.
    pthread_setname_np(pthread_self(), m_threadName.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        if (m_quit) return;
        if (!m_armed) {
            m_cv.wait(lk);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_due) {
            m_cv.wait_until(lk, m_due);
            continue;
        }
        // Disarmed before the tick, so that an arming made during the tick survives it.
        m_armed = false;
        m_inTick = true;
        // The tick may call this timer's own methods, which take the same non-recursive lock.
        lk.unlock();
        try {
            m_tick();
        } catch (...) {
            // A failed tick must not end the process; the next one starts afresh.
        }
        lk.lock();
        m_inTick = false;
    }
}

void Stopwatch::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_running = false;
    m_held = {};
}

void Stopwatch::Start() {
    std::lock_guard<std::mutex> g(m_lock);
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
    // Started at 0, stopped at 30, started at 50 and read at 60 ms, this gives 30 held plus 10
    // running, 40.
    if (m_running) d += Clock::now() - m_startedAt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
