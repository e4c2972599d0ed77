#include "device/devicerunner.h"

#include <pthread.h>

#include <chrono>

namespace {

// A question handed to the client's thread, and how far it got. Shared with
// the posted call, which may still sit in the client's queue after the
// runner has gone.
struct ClientCall {
    std::mutex lock;
    std::condition_variable cv;
    std::function<void()> work;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

// ------------------------------------------------------------- Operation

void Operation::Cancel() { m_runner.CancelOperation(*this); }

// ------------------------------------------------------ OperationContext

bool OperationContext::Cancelled() const {
    std::lock_guard<std::mutex> g(m_runner.m_lock);
    return m_runner.CancelledLocked(m_op);
}

bool OperationContext::Sleep(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::unique_lock<std::mutex> lk(m_runner.m_lock);
    return !m_runner.m_cv.wait_until(lk, until, [&] { return m_runner.CancelledLocked(m_op); });
}

void OperationContext::Post(std::function<void()> work) { m_runner.m_client.Post(std::move(work)); }

bool OperationContext::OnClient(std::function<void()> work) {
    auto call = std::make_shared<ClientCall>();
    call->work = std::move(work);
    {
        std::lock_guard<std::mutex> g(m_runner.m_lock);
        // Shut-down's last operation runs while the client's thread waits
        // for the runner to end: it cannot ask that thread anything.
        if (m_runner.CancelledLocked(m_op) || &m_op == m_runner.m_last.get()) return false;
    }
    // A cancel wakes this wait.
    OnCancel([call] {
        { std::lock_guard<std::mutex> g(call->lock); }
        call->cv.notify_all();
    });
    m_runner.m_client.Post([call] {
        {
            std::lock_guard<std::mutex> g(call->lock);
            if (call->abandoned) return;
            call->started = true;
        }
        try {
            call->work();
        } catch (...) {}
        {
            std::lock_guard<std::mutex> g(call->lock);
            call->done = true;
        }
        call->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(call->lock);
    for (;;) {
        if (call->done) return true;
        // Work that has started finishes (the client's thread never waits for
        // the runner); work not started is given up on a cancel. The cancel
        // flag is set before the hook above wakes this wait.
        if (!call->started && m_op.CancelRequested()) {
            call->abandoned = true;
            return false;
        }
        call->cv.wait(lk);
    }
}

void OperationContext::OnCancel(std::function<void()> stop) {
    {
        std::lock_guard<std::mutex> g(m_runner.m_lock);
        if (!m_runner.CancelledLocked(m_op)) {
            m_op.m_onCancel.push_back(std::move(stop));
            return;
        }
    }
    stop();
}

// ---------------------------------------------------------- DeviceRunner

DeviceRunner::DeviceRunner(RunnerClient& client, Writer writer) : m_client(client), m_writer(std::move(writer)) {
    m_thread = std::thread([this] { Run(); });
}

DeviceRunner::~DeviceRunner() { ShutDown(); }

std::shared_ptr<Operation> DeviceRunner::Submit(std::string name, std::function<void(OperationContext&)> body,
                                                std::function<void(bool finished)> ended) {
    std::shared_ptr<Operation> op(new Operation(std::move(name), *this));
    op->m_body = std::move(body);
    op->m_ended = std::move(ended);
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_ending.load()) {
            m_queue.push_back(Item{op, IntentKind::Command, {}, true});
            m_cv.notify_all();
            return op;
        }
        op->m_cancel = true;
        op->m_state = Operation::State::Cancelled;
    }
    PostEnded(op, false);
    return op;
}

std::shared_ptr<Operation> DeviceRunner::SubmitAfter(int delayMs, std::string name,
                                                     std::function<void(OperationContext&)> body,
                                                     std::function<void(bool finished)> ended) {
    std::shared_ptr<Operation> op(new Operation(std::move(name), *this));
    op->m_body = std::move(body);
    op->m_ended = std::move(ended);
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs);
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_ending.load()) {
            m_timed.push_back(Timed{due, op});
            m_cv.notify_all();
            return op;
        }
        op->m_cancel = true;
        op->m_state = Operation::State::Cancelled;
    }
    PostEnded(op, false);
    return op;
}

std::optional<std::chrono::steady_clock::time_point> DeviceRunner::PromoteDueLocked() {
    if (m_timed.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_timed.begin(); it != m_timed.end();) {
        // A cancelled one is run at once, which tells its end.
        if (it->due <= now || it->op->m_cancel.load() || m_quit) {
            m_queue.push_back(Item{it->op, IntentKind::Command, {}, true});
            it = m_timed.erase(it);
            continue;
        }
        if (!next || it->due < *next) next = it->due;
        ++it;
    }
    return next;
}

void DeviceRunner::Intent(IntentKind kind, std::string command, bool log) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_quit) return;
    if (kind != IntentKind::Command) {
        // The newest position of this kind is all that counts; it keeps its
        // place behind everything queued since. Only other positions may
        // stand between them: a relative step, a command or an operation
        // after the older one must still see it written first.
        for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
            if (it->op || it->kind == IntentKind::Command) break;
            if (it->kind == kind) {
                m_queue.erase(std::next(it).base());
                ++m_intentsMerged;
                break;
            }
        }
    }
    m_queue.push_back(Item{nullptr, kind, std::move(command), log});
    m_cv.notify_all();
}

bool DeviceRunner::CancelledLocked(const Operation& op) const {
    // ShutDown's own last operation runs to its end.
    if (&op == m_last.get()) return op.m_cancel.load();
    return op.m_cancel.load() || m_ending.load();
}

void DeviceRunner::CancelOperation(Operation& op) {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (op.m_cancel.exchange(true)) return;
        stops.swap(op.m_onCancel);
        m_cv.notify_all();
    }
    for (auto& stop : stops) stop();
}

void DeviceRunner::CancelAll() {
    std::vector<std::shared_ptr<Operation>> ops;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Item& item : m_queue)
            if (item.op) ops.push_back(item.op);
        for (const Timed& t : m_timed) ops.push_back(t.op);
        if (m_current) ops.push_back(m_current);
    }
    for (const auto& op : ops) op->Cancel();
}

void DeviceRunner::ShutDown(std::function<void(OperationContext&)> last) {
    BeginShutDown(std::move(last), {});
    if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id()) m_thread.join();
}

void DeviceRunner::BeginShutDown(std::function<void(OperationContext&)> last, std::function<void()> ended) {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A second call changes nothing (the destructor after ShutDown).
        if (!m_ending.exchange(true)) {
            if (last) {
                m_last.reset(new Operation("shut-down", *this));
                m_last->m_body = std::move(last);
            }
            m_ended = std::move(ended);
            // Marked here, under the lock that the waits look at the flag
            // under, so that no wait begins after this without seeing it.
            for (const Item& item : m_queue)
                if (item.op) item.op->m_cancel = true;
            for (const Timed& t : m_timed) t.op->m_cancel = true;
            if (m_current) {
                m_current->m_cancel = true;
                stops.swap(m_current->m_onCancel);
            }
            m_quit = true;
        }
        m_cv.notify_all();
    }
    // The running operation's hooks (an upload told to stop after its block,
    // the engine's waits told to give up) run here, on this thread.
    for (auto& stop : stops) stop();
}

bool DeviceRunner::Busy() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_current != nullptr || !m_queue.empty();
}

std::shared_ptr<Operation> DeviceRunner::Current() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_current;
}

void DeviceRunner::PostEnded(const std::shared_ptr<Operation>& op, bool finished) {
    if (!op->m_ended) return;
    m_client.Post([op, finished] { op->m_ended(finished); });
}

void DeviceRunner::RunOperation(const std::shared_ptr<Operation>& op) {
    bool cancelled;
    {
        std::lock_guard<std::mutex> g(m_lock);
        cancelled = CancelledLocked(*op);
        if (!cancelled) {
            m_current = op;
            op->m_state = Operation::State::Running;
        }
    }
    bool finished = false;
    if (!cancelled) {
        OperationContext ctx(*this, *op);
        try {
            op->m_body(ctx);
        } catch (...) {}
        std::lock_guard<std::mutex> g(m_lock);
        m_current.reset();
        op->m_onCancel.clear();
        finished = !CancelledLocked(*op);
    }
    op->m_state = finished ? Operation::State::Finished : Operation::State::Cancelled;
    PostEnded(op, finished);
}

void DeviceRunner::Run() {
    pthread_setname_np(pthread_self(), "Device runner t");
    m_threadId = std::this_thread::get_id();
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lk(m_lock);
            for (;;) {
                const auto next = PromoteDueLocked();
                if (m_quit || !m_queue.empty()) break;
                if (next)
                    m_cv.wait_until(lk, *next);
                else
                    m_cv.wait(lk);
            }
            if (m_queue.empty()) break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (item.op) {
            RunOperation(item.op);
            continue;
        }
        try {
            m_writer(item.command, item.log);
        } catch (...) {}
        ++m_intentsWritten;
    }
    std::shared_ptr<Operation> last;
    std::function<void()> ended;
    {
        std::lock_guard<std::mutex> g(m_lock);
        last = m_last;
        ended = std::move(m_ended);
    }
    if (last) RunOperation(last);
    // After the last operation's own end: the client hears of them in order.
    if (ended) m_client.Post(std::move(ended));
}
