// The lens poll's clocks: the one-shot timer whose ticks run on a worker
// thread (never two at once, re-armed only from the tick, a stop during a tick
// not undone by it, shut-down while a tick waits for the caller's thread) and
// the stopwatch shared between threads.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "lens/polltimer.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
bool WaitFor(F condition, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

class TestPollTimer : public QObject {
    Q_OBJECT
private slots:
    void oneShotUntilRearmed();
    void rearmedTicksNeverOverlap();
    void stopDuringTickIsNotUndone();
    void shutdownLetsWaitingTickFinish();
    void stopwatchHoldsAndCountsOn();
};

void TestPollTimer::oneShotUntilRearmed() {
    std::atomic<int> ticks{0};
    PollTimer t([&] { ++ticks; }, "test timer");
    t.SetInterval(10);
    t.Start();
    QVERIFY(WaitFor([&] { return ticks == 1; }, 2000));
    // Without a re-arm no further tick comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    QCOMPARE(ticks.load(), 1);
    QVERIFY(!t.Armed());
    t.Shutdown({});
}

void TestPollTimer::rearmedTicksNeverOverlap() {
    std::atomic<int> inside{0}, maxInside{0}, ticks{0};
    std::vector<Clock::time_point> starts, ends;
    std::mutex lock;
    PollTimer* timer = nullptr;
    PollTimer t(
        [&] {
            const int now = ++inside;
            if (now > maxInside) maxInside = now;
            {
                std::lock_guard g(lock);
                starts.push_back(Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));  // a slow tick
            {
                std::lock_guard g(lock);
                ends.push_back(Clock::now());
            }
            --inside;
            if (++ticks < 6) timer->RearmIfEnabled();
        },
        "test timer");
    timer = &t;
    t.SetInterval(5);
    t.SetRearm(true);
    t.Start();
    QVERIFY(WaitFor([&] { return ticks == 6; }, 5000));
    t.Shutdown({});
    QCOMPARE(maxInside.load(), 1);
    // Each tick comes one interval after the previous one ended.
    std::lock_guard g(lock);
    for (std::size_t i = 1; i < starts.size(); ++i) QVERIFY(starts[i] - ends[i - 1] >= std::chrono::milliseconds(5));
}

void TestPollTimer::stopDuringTickIsNotUndone() {
    std::atomic<bool> inTick{false}, release{false};
    std::atomic<int> ticks{0};
    PollTimer* timer = nullptr;
    PollTimer t(
        [&] {
            ++ticks;
            inTick = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            timer->RearmIfEnabled();
        },
        "test timer");
    timer = &t;
    t.SetInterval(5);
    t.SetRearm(true);
    t.Start();
    QVERIFY(WaitFor([&] { return inTick.load(); }, 2000));
    // The window stops the poll while the tick is still running.
    t.StopAndDisableRearm();
    release = true;
    QVERIFY(WaitFor([&] { return !t.InTick(); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(ticks.load(), 1);
    QVERIFY(!t.Armed());
    t.Shutdown({});
}

void TestPollTimer::shutdownLetsWaitingTickFinish() {
    // The tick waits for work that only the shutting-down thread can do, as
    // a tick handing over to the window thread does.
    std::atomic<bool> handedOver{false}, done{false};
    PollTimer t(
        [&] {
            handedOver = true;
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "test timer");
    t.SetInterval(1);
    t.Start();
    QVERIFY(WaitFor([&] { return handedOver.load(); }, 2000));
    int pumped = 0;
    t.Shutdown([&] {
        ++pumped;
        done = true;
    });
    QVERIFY(pumped >= 1);
    QVERIFY(!t.InTick());
}

void TestPollTimer::stopwatchHoldsAndCountsOn() {
    Stopwatch w;
    QCOMPARE(w.ElapsedMs(), std::int64_t{0});
    QVERIFY(!w.Running());
    w.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    w.Stop();
    const auto held = w.ElapsedMs();
    QVERIFY(held >= 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(w.ElapsedMs(), held);
    // Start counts on from the value it holds; Reset goes back to 0, stopped.
    w.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QVERIFY(w.ElapsedMs() >= held + 10);
    w.Reset();
    QCOMPARE(w.ElapsedMs(), std::int64_t{0});
    QVERIFY(!w.Running());
    w.Restart();
    QVERIFY(w.Running());
    // Read from another thread while this one restarts it.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)w.ElapsedMs();
    });
    for (int i = 0; i < 1000; ++i) w.Restart();
    stop = true;
    reader.join();
    QVERIFY(w.ElapsedMs() < 1000);
}

QTEST_APPLESS_MAIN(TestPollTimer)
#include "test_polltimer_thread.moc"
