// The device runner: operations one at a time in submission order on its own
// thread, their ends handed to the client's thread, intents merged only
// where a newer absolute position makes the older one pointless, and a
// cancel or the end that every wait inside an operation gives in to.
#include <QtTest>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/devicerunner.h"

namespace {

using Kind = DeviceRunner::IntentKind;
using Intents = std::vector<std::pair<Kind, std::string>>;
using Clock = std::chrono::steady_clock;

// The client's thread is the test's: posted work waits until Drain runs it.
class QueueClient : public RunnerClient {
public:
    void Post(std::function<void()> work) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_work.push_back(std::move(work));
        }
        m_cv.notify_all();
    }
    // Runs what was posted until `done` holds; false when 5 s pass first.
    bool DrainUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::unique_lock<std::mutex> lk(m_lock);
                if (m_work.empty()) {
                    if (done()) return true;
                    // The runner's own state (not only posted work) may end
                    // the wait: looked at again every few milliseconds.
                    if (Clock::now() > deadline) return done();
                    m_cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return !m_work.empty(); });
                    if (m_work.empty()) continue;
                }
                work.swap(m_work);
            }
            for (auto& w : work) w();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
};

// What the runner wrote, in order; any thread.
struct Wire {
    std::mutex lock;
    std::vector<std::string> written;
    void Write(const std::string& c) {
        std::lock_guard<std::mutex> g(lock);
        written.push_back(c);
    }
    std::vector<std::string> Written() {
        std::lock_guard<std::mutex> g(lock);
        return written;
    }
};

// Holds the runner inside an operation until released.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false, open = false;
    void Hold() {
        std::unique_lock<std::mutex> lk(lock);
        entered = true;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lk(lock);
        cv.wait(lk, [&] { return entered; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock);
            open = true;
        }
        cv.notify_all();
    }
};

std::string ThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace

class TestDeviceRunner : public QObject {
    Q_OBJECT
private slots:
    void operationsRunInOrderOnTheRunnerAndEndOnTheClient();
    void intentsWaitingForTheWireMerge_data();
    void intentsWaitingForTheWireMerge();
    void cancelEndsEveryWaitOfAnOperation();
    void shutDownCancelsWritesTheIntentsAndRunsTheLastOperation();
    void operationDueLaterWaitsApartThenQueuesBehindTheRest();
    void shutDownBegunDoesNotWaitAndTellsItsEnd();
};

void TestDeviceRunner::operationsRunInOrderOnTheRunnerAndEndOnTheClient() {
    QueueClient client;
    Wire wire;
    DeviceRunner runner(client, [&](const std::string& c, bool) { wire.Write(c); });
    const auto clientThread = std::this_thread::get_id();

    std::vector<std::string> order;  // appended on the runner, read after the ends
    std::vector<std::string> ends;   // client thread only
    std::vector<std::string> bodyThreads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (const std::string name : {"search", "identify", "lens"}) {
        runner.Submit<std::string>(
            name,
            [&, name](OperationContext& ctx) {
                if (++running > 1) overlapped = true;
                order.push_back(name);
                bodyThreads.push_back(ThreadName());
                ctx.Sleep(20);
                // Progress reaches the client's thread in order with the end.
                ctx.Post([&, name] { ends.push_back(name + " progress"); });
                --running;
                return name + " result";
            },
            [&](std::string result) {
                QCOMPARE(std::this_thread::get_id(), clientThread);
                ends.push_back(result);
            });
    }
    // A question to the client's thread: the body waits for its answer.
    bool answer = false;
    runner.Submit<bool>(
        "question",
        [&](OperationContext& ctx) {
            bool yes = false;
            const bool asked = ctx.OnClient([&] {
                QCOMPARE(std::this_thread::get_id(), clientThread);
                yes = true;
            });
            return asked && yes;
        },
        [&](bool r) { answer = r; });

    QVERIFY(client.DrainUntil([&] { return ends.size() == 6 && answer; }));
    QCOMPARE(order, (std::vector<std::string>{"search", "identify", "lens"}));
    QVERIFY(!overlapped);
    for (const auto& t : bodyThreads) QCOMPARE(t, std::string("Device runner t"));
    QCOMPARE(ends, (std::vector<std::string>{"search progress", "search result", "identify progress", "identify result",
                                             "lens progress", "lens result"}));
}

void TestDeviceRunner::intentsWaitingForTheWireMerge_data() {
    QTest::addColumn<Intents>("queued");
    QTest::addColumn<std::vector<std::string>>("written");
    using Q = Intents;
    using W = std::vector<std::string>;
    QTest::newRow("a drag: the newest focus position only")
        << Q{{Kind::FocusPosition, "F1"}, {Kind::FocusPosition, "F2"}, {Kind::FocusPosition, "F3"}} << W{"F3"};
    QTest::newRow("each kind keeps its newest, the newer ones last") << Q{{Kind::FocusPosition, "F1"},
                                                                          {Kind::ZoomPosition, "Z1"},
                                                                          {Kind::AperturePosition, "A1"},
                                                                          {Kind::FocusPosition, "F2"},
                                                                          {Kind::ZoomPosition, "Z2"}}
                                                                     << W{"A1", "F2", "Z2"};
    QTest::newRow("relative steps and commands are never merged")
        << Q{{Kind::Command, "step+"}, {Kind::Command, "step+"}, {Kind::Command, "key"}} << W{"step+", "step+", "key"};
    QTest::newRow("a command after a position keeps it written first")
        << Q{{Kind::FocusPosition, "F1"}, {Kind::Command, "step+"}, {Kind::FocusPosition, "F2"}}
        << W{"F1", "step+", "F2"};
}

void TestDeviceRunner::intentsWaitingForTheWireMerge() {
    QFETCH(Intents, queued);
    QFETCH(std::vector<std::string>, written);
    QueueClient client;
    Wire wire;
    DeviceRunner runner(client, [&](const std::string& c, bool) { wire.Write(c); });
    Gate gate;
    bool ended = false;
    runner.Submit(
        "holds the wire", [&](OperationContext&) { gate.Hold(); }, [&](bool) { ended = true; });
    gate.WaitEntered();
    for (const auto& [kind, command] : queued) runner.Intent(kind, command);
    gate.Open();
    QVERIFY(client.DrainUntil([&] { return ended && !runner.Busy(); }));
    QCOMPARE(wire.Written(), written);
    QCOMPARE(runner.IntentsWritten(), static_cast<uint64_t>(written.size()));

    // With the wire free an intent goes out at once, nothing to merge with.
    runner.Intent(Kind::FocusPosition, "F9");
    QVERIFY(client.DrainUntil([&] { return wire.Written().size() == written.size() + 1; }));
}

void TestDeviceRunner::cancelEndsEveryWaitOfAnOperation() {
    QueueClient client;
    DeviceRunner runner(client, [](const std::string&, bool) {});

    // A sleep, a question nobody answers (the client's thread is busy in this
    // test), and a stop hook: each ends at once on the cancel.
    std::atomic<bool> slept{false}, asked{true}, hookRan{false};
    std::vector<bool> endings;
    Gate started;
    auto sleeper = runner.Submit(
        "sleeps",
        [&](OperationContext& ctx) {
            ctx.OnCancel([&] { hookRan = true; });
            started.Hold();
            slept = ctx.Sleep(60000);
        },
        [&](bool finished) { endings.push_back(finished); });
    auto asker = runner.Submit(
        "asks", [&](OperationContext& ctx) { asked = ctx.OnClient([] {}); },
        [&](bool finished) { endings.push_back(finished); });
    bool queuedRan = false;
    auto queued = runner.Submit(
        "never runs", [&](OperationContext&) { queuedRan = true; },
        [&](bool finished) { endings.push_back(finished); });

    started.WaitEntered();
    started.Open();
    const auto t0 = Clock::now();
    sleeper->Cancel();
    queued->Cancel();
    // The question is posted but not answered before its cancel.
    QTRY_VERIFY(asker->GetState() == Operation::State::Running);
    asker->Cancel();
    // It gives up without the client's thread getting to the question.
    QTRY_VERIFY(asker->Done());
    QVERIFY(client.DrainUntil([&] { return endings.size() == 3; }));
    QVERIFY(Clock::now() - t0 < std::chrono::seconds(5));
    QVERIFY(hookRan);
    QVERIFY(!slept);
    QVERIFY(!asked);
    QVERIFY(!queuedRan);
    QCOMPARE(endings, (std::vector<bool>{false, false, false}));
    QCOMPARE(queued->GetState(), Operation::State::Cancelled);
}

void TestDeviceRunner::shutDownCancelsWritesTheIntentsAndRunsTheLastOperation() {
    QueueClient client;
    Wire wire;
    auto runner = std::make_unique<DeviceRunner>(client, [&](const std::string& c, bool) { wire.Write(c); });
    Gate started;
    std::atomic<bool> sleptToEnd{true};
    runner->Submit("search", [&](OperationContext& ctx) {
        started.Hold();
        sleptToEnd = ctx.Sleep(60000);
    });
    bool afterRan = false;
    runner->Submit("after", [&](OperationContext&) { afterRan = true; });
    started.WaitEntered();
    runner->Intent(Kind::FocusPosition, "F1");
    started.Open();

    std::atomic<bool> lastCancelled{true}, lastAsked{true};
    runner->ShutDown([&](OperationContext& ctx) {
        lastCancelled = !ctx.Sleep(1);
        // The client's thread is joining: the last operation cannot ask it.
        lastAsked = ctx.OnClient([] {});
        wire.Write("features off");
    });
    QVERIFY(!sleptToEnd);
    QVERIFY(!afterRan);
    QVERIFY(!lastCancelled);
    QVERIFY(!lastAsked);
    QCOMPARE(wire.Written(), (std::vector<std::string>{"F1", "features off"}));

    // Nothing runs after the end; a submission is told it did not run.
    bool ended = true;
    runner->Submit(
        "too late", [](OperationContext&) {}, [&](bool finished) { ended = finished; });
    runner->Intent(Kind::Command, "late");
    QVERIFY(client.DrainUntil([&] { return !ended; }));
    runner.reset();
    QCOMPARE(wire.Written().size(), size_t(2));
}

void TestDeviceRunner::operationDueLaterWaitsApartThenQueuesBehindTheRest() {
    QueueClient client;
    Wire wire;
    auto runner = std::make_unique<DeviceRunner>(client, [&](const std::string& c, bool) { wire.Write(c); });
    const auto submitted = Clock::now();
    std::atomic<Clock::rep> ranAfter{0};
    bool tickEnded = false, tickFinished = false;
    runner->SubmitAfter(
        80, "tick",
        [&](OperationContext&) {
            ranAfter = (Clock::now() - submitted).count();
            wire.Write("tick");
        },
        [&](bool finished) {
            tickEnded = true;
            tickFinished = finished;
        });
    // Not due yet: the runner has no work, and what comes now goes first.
    QVERIFY(!runner->Busy());
    runner->Intent(Kind::Command, "now");
    // Due while an operation runs: it waits for that one and for what was
    // queued before it became due, and runs after them.
    Gate slow;
    runner->Submit("slow", [&](OperationContext& ctx) {
        slow.Hold();
        ctx.Sleep(100);
        wire.Write("slow");
    });
    slow.WaitEntered();
    runner->Intent(Kind::Command, "queued before due");
    slow.Open();
    QVERIFY(client.DrainUntil([&] { return tickEnded; }));
    QVERIFY(tickFinished);
    QVERIFY((std::chrono::duration<double, std::milli>(Clock::duration(ranAfter.load())).count() >= 80));
    QCOMPARE(wire.Written(), (std::vector<std::string>{"now", "slow", "queued before due", "tick"}));

    // Cancelled before it is due, or left waiting at the end: it never runs
    // and its end says so.
    std::atomic<int> ran{0};
    int ends = 0, finishedEnds = 0;
    const auto count = [&](bool finished) {
        ++ends;
        if (finished) ++finishedEnds;
    };
    runner
        ->SubmitAfter(
            60000, "cancelled", [&](OperationContext&) { ++ran; }, count)
        ->Cancel();
    runner->SubmitAfter(
        60000, "at the end", [&](OperationContext&) { ++ran; }, count);
    QVERIFY(client.DrainUntil([&] { return ends == 1; }));
    const auto before = Clock::now();
    runner->ShutDown();
    // The end does not wait for an operation that is not due.
    QVERIFY(Clock::now() - before < std::chrono::seconds(30));
    QVERIFY(client.DrainUntil([&] { return ends == 2; }));
    QCOMPARE(ran.load(), 0);
    QCOMPARE(finishedEnds, 0);
}

// The client's thread starts the end and goes on at once: an operation that
// is slow to give in (an upload's block in flight) and the last operation
// run meanwhile, and the end is told once both are done.
void TestDeviceRunner::shutDownBegunDoesNotWaitAndTellsItsEnd() {
    QueueClient client;
    Wire wire;
    auto runner = std::make_unique<DeviceRunner>(client, [&](const std::string& c, bool) { wire.Write(c); });
    Gate block;
    std::atomic<bool> cancelSeen{false};
    runner->Submit("upload", [&](OperationContext& ctx) {
        ctx.OnCancel([&] { cancelSeen = true; });
        block.Hold();
        wire.Write("last block answered");
    });
    block.WaitEntered();
    bool endTold = false;
    size_t writtenAtEnd = 0;
    runner->BeginShutDown([&](OperationContext&) { wire.Write("features off"); },
                          [&] {
                              endTold = true;
                              writtenAtEnd = wire.Written().size();
                          });
    // Back at once, with the operation still in its block.
    QVERIFY(cancelSeen);
    QVERIFY(runner->Ending());
    QVERIFY(wire.Written().empty());
    block.Open();
    QVERIFY(client.DrainUntil([&] { return endTold; }));
    QCOMPARE(writtenAtEnd, size_t(2));
    QCOMPARE(wire.Written(), (std::vector<std::string>{"last block answered", "features off"}));
    // A second begin changes nothing; the destructor only joins.
    runner->BeginShutDown([&](OperationContext&) { wire.Write("again"); }, [] {});
    runner.reset();
    QCOMPARE(wire.Written().size(), size_t(2));
}

QTEST_GUILESS_MAIN(TestDeviceRunner)
#include "test_devicerunner.moc"
