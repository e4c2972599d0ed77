#pragma once
// The adapter's runner: one thread ("Device runner thread") that does the
// device work, one operation at a time and in the order it was submitted,
// so that the thread which starts the work (the main thread) never waits
// for the adapter.
//
// - An operation is one exchange with the adapter as an object: a name, a
//   body that runs on the runner thread and may wait synchronously (for an
//   answer, for a pause, for the client's answer to a question), progress
//   and a result handed to the client's thread as values, and a cancel.
// - An intent is a command that only has to be written (a slider moved, a
//   key, a button): it goes to the same queue without anyone waiting, and is
//   written as soon as the work before it is done. While it waits, a newer
//   absolute position of the same kind takes the place of the older one
//   that has not been written yet; relative steps and other commands are
//   never merged, so a drag on a slow link never builds a backlog.
//
// Deadlock rule: the client's thread never waits for the runner; the runner
// may wait for the client's thread (OperationContext::OnClient), and that
// wait gives up at once when the operation is cancelled or the runner ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// How the runner reaches the thread that started the work.
class RunnerClient {
public:
    virtual ~RunnerClient() = default;
    // Queues `work` to run on the client's thread, in the order posted; never
    // waits. Work posted after the client has gone is dropped.
    virtual void Post(std::function<void()> work) = 0;
};

class DeviceRunner;

// One exchange with the adapter. Made by DeviceRunner::Submit; the client
// keeps the handle to look at its state or cancel it.
class Operation {
public:
    enum class State { Queued, Running, Finished, Cancelled };

    const std::string& Name() const { return m_name; }
    State GetState() const { return m_state.load(); }
    bool Done() const {
        const State s = m_state.load();
        return s == State::Finished || s == State::Cancelled;
    }
    // Any thread. A queued operation never runs (its end is told as
    // cancelled); a running one sees Cancelled() and every wait of its
    // context returns at once. What the body has set up with OnCancel runs
    // now, on the caller's thread.
    void Cancel();
    bool CancelRequested() const { return m_cancel.load(); }

private:
    friend class DeviceRunner;
    friend class OperationContext;
    Operation(std::string name, DeviceRunner& runner) : m_name(std::move(name)), m_runner(runner) {}

    const std::string m_name;
    DeviceRunner& m_runner;
    std::atomic<State> m_state{State::Queued};
    std::atomic<bool> m_cancel{false};
    std::function<void(class OperationContext&)> m_body;
    // Told on the client's thread when the operation has ended: true when
    // its body ran to its end, false when it was cancelled before or while
    // it ran.
    std::function<void(bool finished)> m_ended;
    // Set up by the body while it runs; guarded by the runner's lock.
    std::vector<std::function<void()>> m_onCancel;
};

// What an operation's body sees of the runner.
class OperationContext {
public:
    const std::string& Name() const { return m_op.Name(); }
    // The operation was cancelled or the runner is ending.
    bool Cancelled() const;
    // Waits `ms` milliseconds; false at once when cancelled meanwhile.
    bool Sleep(int ms);
    // Queues `work` to the client's thread without waiting (progress, a
    // state shown); in order with everything else the runner posts.
    void Post(std::function<void()> work);
    // Runs `work` on the client's thread and waits for it: a question for
    // the user, a look at state that only the client's thread touches.
    // False, with `work` not run, when the operation is cancelled or the
    // runner ends before the client's thread got to it.
    bool OnClient(std::function<void()> work);
    // Runs `stop` (on the cancelling thread) when the operation is
    // cancelled while it runs: what ends a wait that the context does not
    // own (an upload told to stop after its block in flight, the engine's
    // waits told to give up). Run at once when it is cancelled already.
    void OnCancel(std::function<void()> stop);

private:
    friend class DeviceRunner;
    OperationContext(DeviceRunner& runner, Operation& op) : m_runner(runner), m_op(op) {}
    DeviceRunner& m_runner;
    Operation& m_op;
};

class DeviceRunner {
public:
    // Writes an intent's command (on the runner thread).
    using Writer = std::function<void(const std::string& command, bool log)>;

    DeviceRunner(RunnerClient& client, Writer writer);
    ~DeviceRunner();  // ShutDown()
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    // Queues an operation. `ended` is told on the client's thread (true: the
    // body ran to its end). After ShutDown has begun it is not run and
    // `ended(false)` is posted.
    std::shared_ptr<Operation> Submit(std::string name, std::function<void(OperationContext&)> body,
                                      std::function<void(bool finished)> ended = {});
    // An operation with a result: `result` gets the body's value on the
    // client's thread when the body ran to its end, nothing otherwise.
    template <class T>
    std::shared_ptr<Operation> Submit(std::string name, std::function<T(OperationContext&)> body,
                                      std::function<void(T)> result) {
        auto value = std::make_shared<T>();
        return Submit(
            std::move(name), [body = std::move(body), value](OperationContext& ctx) { *value = body(ctx); },
            [value, result = std::move(result)](bool finished) {
                if (finished && result) result(std::move(*value));
            });
    }

    // Queues an operation that becomes due `delayMs` from now (a poll's
    // next tick). Until then it waits apart: it is not work the runner has
    // (Busy), and nothing queued meanwhile waits for it. Once due it takes
    // its place behind what is queued at that moment, and runs one at a time
    // with the rest. Cancelled like any other, before or after it is due.
    std::shared_ptr<Operation> SubmitAfter(int delayMs, std::string name, std::function<void(OperationContext&)> body,
                                           std::function<void(bool finished)> ended = {});

    // What an intent is, for merging: a newer absolute position replaces a
    // not-yet-written one of its own kind; Command is never merged.
    enum class IntentKind { Command, FocusPosition, ZoomPosition, AperturePosition };
    // Queues `command` to be written once the work before it is done.
    // Never waits. Dropped once the runner has ended.
    void Intent(IntentKind kind, std::string command, bool log = true);

    // Cancels the running operation and every queued one.
    void CancelAll();
    // The end, without waiting for it: every operation is cancelled (the
    // running one's stop hooks run now, on this thread), intents not yet
    // written are still written, then `last` runs as the last operation
    // (even though the runner is ending, its context is not cancelled), and
    // `ended` is posted to the client once the thread has nothing left to
    // do. Only the first call counts; from the client's thread.
    void BeginShutDown(std::function<void(OperationContext&)> last, std::function<void()> ended);
    // The same, then the thread is joined: the caller waits for the running
    // operation's end and `last` (a destructor's end). Idempotent.
    void ShutDown(std::function<void(OperationContext&)> last = {});
    // ShutDown has begun.
    bool Ending() const { return m_ending.load(); }

    // The calling thread is the runner's.
    bool OnRunnerThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    // An operation runs or waits, or an intent waits (any thread); an
    // operation that is not due yet (SubmitAfter) does not count.
    bool Busy() const;
    // The operation running now, null when none (any thread).
    std::shared_ptr<Operation> Current() const;
    // Intents written so far, and merged into a newer one (tests, benchmarks).
    uint64_t IntentsWritten() const { return m_intentsWritten.load(); }
    uint64_t IntentsMerged() const { return m_intentsMerged.load(); }

private:
    friend class Operation;
    friend class OperationContext;

    struct Item {
        std::shared_ptr<Operation> op;  // null for an intent
        IntentKind kind = IntentKind::Command;
        std::string command;
        bool log = true;
    };

    void Run();
    // Moves the operations that are due, or cancelled, behind the queue;
    // the time the next one is due, when one is left waiting.
    std::optional<std::chrono::steady_clock::time_point> PromoteDueLocked();
    void RunOperation(const std::shared_ptr<Operation>& op);
    void PostEnded(const std::shared_ptr<Operation>& op, bool finished);
    void CancelOperation(Operation& op);
    bool CancelledLocked(const Operation& op) const;

    RunnerClient& m_client;
    Writer m_writer;

    mutable std::mutex m_lock;
    std::condition_variable m_cv;  // work queued, a cancel, the end
    std::deque<Item> m_queue;
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<Operation> op;
    };
    std::vector<Timed> m_timed;  // not due yet, in the order submitted
    std::shared_ptr<Operation> m_current;
    std::shared_ptr<Operation> m_last;  // ShutDown's, run after everything else
    std::function<void()> m_ended;      // BeginShutDown's, posted when the thread is done
    bool m_quit = false;                // the thread leaves once the queue is empty
    std::atomic<bool> m_ending{false};
    std::atomic<uint64_t> m_intentsWritten{0};
    std::atomic<uint64_t> m_intentsMerged{0};
    std::atomic<std::thread::id> m_threadId{};
    std::thread m_thread;
};
