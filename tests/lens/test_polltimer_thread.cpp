// The lens poll's clocks: the one-shot timer whose ticks run as operations
// on the device runner (never two at once, re-armed only from the tick, a
// stop during a tick not undone by it, shut-down while a tick waits for the
// caller's thread, ticks in turn with the runner's other work) and the
// stopwatch shared between threads.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/devicerunner.h"
#include "lens/polltimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Posted work runs on the test's thread when it drains.
class QueueClient : public RunnerClient {
public:
    void Post(std::function<void()> work) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_work.push_back(std::move(work));
    }
    void Drain() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> g(m_lock);
            work.swap(m_work);
        }
        for (auto& w : work) w();
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_work;
};

// A runner whose intents are recorded; each test has its own.
struct Runner {
    QueueClient client;
    std::mutex lock;
    std::vector<std::string> written;
    DeviceRunner runner{client, [this](const std::string& c, bool) {
                            std::lock_guard<std::mutex> g(lock);
                            written.push_back(c);
                        }};
};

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
    void ticksTakeTheirTurnWithTheRunnersWork();
    void stopwatchHoldsAndCountsOn();
};

void TestPollTimer::oneShotUntilRearmed() {
    Runner r;
    std::atomic<int> ticks{0};
    std::atomic<bool> onRunner{true};
    PollTimer t(&r.runner, "test timer", [&](OperationContext&) {
        if (!r.runner.OnRunnerThread()) onRunner = false;
        ++ticks;
    });
    t.SetInterval(10);
    t.Start();
    QVERIFY(t.Armed());
    QVERIFY(WaitFor([&] { return ticks == 1; }, 2000));
    // Without a re-arm no further tick comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    QCOMPARE(ticks.load(), 1);
    QVERIFY(!t.Armed());
    QVERIFY(onRunner);
    t.Shutdown();
}

void TestPollTimer::rearmedTicksNeverOverlap() {
    std::atomic<int> inside{0}, maxInside{0}, ticks{0};
    std::vector<Clock::time_point> starts, ends;
    std::mutex lock;
    Runner r;
    PollTimer* timer = nullptr;
    PollTimer t(&r.runner, "test timer", [&](OperationContext&) {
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
    });
    timer = &t;
    t.SetInterval(5);
    t.SetRearm(true);
    t.Start();
    QVERIFY(WaitFor([&] { return ticks == 6; }, 5000));
    t.Shutdown();
    QCOMPARE(maxInside.load(), 1);
    // Each tick comes one interval after the previous one ended.
    std::lock_guard g(lock);
    for (std::size_t i = 1; i < starts.size(); ++i) QVERIFY(starts[i] - ends[i - 1] >= std::chrono::milliseconds(5));
}

void TestPollTimer::stopDuringTickIsNotUndone() {
    std::atomic<bool> inTick{false}, release{false};
    std::atomic<int> ticks{0};
    Runner r;
    PollTimer* timer = nullptr;
    PollTimer t(&r.runner, "test timer", [&](OperationContext&) {
        ++ticks;
        inTick = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        timer->RearmIfEnabled();
    });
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
    t.Shutdown();
}

void TestPollTimer::shutdownLetsWaitingTickFinish() {
    // The tick waits for work that only the shutting-down thread can do, as
    // a tick handing over to the main thread does: the timer's shut-down
    // does not wait for it, and the runner's end makes the wait give up.
    auto r = std::make_unique<Runner>();
    std::atomic<bool> handedOver{false}, answered{true}, tickEnded{false};
    auto t = std::make_unique<PollTimer>(&r->runner, "test timer", [&](OperationContext& ctx) {
        handedOver = true;
        answered = ctx.OnClient([] {});
        tickEnded = true;
    });
    t->SetInterval(1);
    t->Start();
    QVERIFY(WaitFor([&] { return handedOver.load(); }, 2000));
    t->Shutdown();
    QVERIFY(t->InTick());
    r->runner.ShutDown();
    QVERIFY(tickEnded);
    QVERIFY(!answered);
    QVERIFY(!t->InTick());
    t.reset();
    r.reset();
}

void TestPollTimer::ticksTakeTheirTurnWithTheRunnersWork() {
    Runner r;
    std::atomic<int> ticks{0};
    PollTimer t(&r.runner, "test timer", [&](OperationContext&) {
        std::lock_guard<std::mutex> g(r.lock);
        r.written.push_back("tick");
        ++ticks;
    });
    // A tick that comes due while an operation runs waits for its end.
    std::atomic<bool> entered{false}, release{false};
    r.runner.Submit("long", [&](OperationContext&) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> g(r.lock);
        r.written.push_back("long");
    });
    QVERIFY(WaitFor([&] { return entered.load(); }, 2000));
    t.SetInterval(5);
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QCOMPARE(ticks.load(), 0);
    release = true;
    QVERIFY(WaitFor([&] { return ticks == 1; }, 2000));
    {
        std::lock_guard<std::mutex> g(r.lock);
        QCOMPARE(r.written, (std::vector<std::string>{"long", "tick"}));
    }
    // A start that replaces an armed tick leaves one tick, not two.
    t.SetInterval(20);
    t.Start();
    t.Start();
    QVERIFY(WaitFor([&] { return ticks == 2; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    QCOMPARE(ticks.load(), 2);
    // Without a runner the timer never ticks.
    PollTimer idle(nullptr, "no runner", [&](OperationContext&) { ++ticks; });
    idle.SetInterval(1);
    idle.Start();
    QVERIFY(!idle.Armed());
    t.Shutdown();
    r.client.Drain();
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
