#include "core/handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace TOVLensController {

namespace {

// One hand-over between the caller and the posted call. The wait is our own
// lock and condition rather than Qt's blocking connection, so that the
// thread checker sees the work's effects reach the caller.
struct HandOverState {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;

    void Finish(std::exception_ptr f = nullptr) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (done) return;
            done = true;
            failure = std::move(f);
        }
        finished.notify_all();
    }
};

// Lives inside the posted call. Qt destroys it after the call ran, or without
// running it when the context goes away first: either way the caller is
// released.
struct ReleaseOnDestruction {
    std::shared_ptr<HandOverState> state;
    ~ReleaseOnDestruction() {
        if (state) state->Finish();
    }
};

// Qt's own lock around its queue of posted calls is invisible to the thread
// checker. Callers post under this lock too, and the posted call takes it
// once before it looks at anything the caller wrote, so that the checker
// sees the caller's writes (the work, its captures) reach the call.
std::mutex g_postLock;

// The posted call's last capture, so that it is destroyed first: a call that
// Qt drops without running it (its context went away) releases its captures
// on the context's thread too, and taking the posting lock there first lets
// the checker see the caller's writes reach that release as well. Copies
// left behind on the posting thread, which holds the lock, skip it.
struct PostSeen {
    std::thread::id poster = std::this_thread::get_id();
    ~PostSeen() {
        if (std::this_thread::get_id() != poster) {
            std::lock_guard<std::mutex> seen(g_postLock);
        }
    }
};

}  // namespace

bool RunOnThreadOf(const QObject* context, const std::function<void()>& work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }
    auto state = std::make_shared<HandOverState>();
    auto release = std::make_shared<ReleaseOnDestruction>();
    release->state = state;
    std::unique_lock<std::mutex> posting(g_postLock);
    const bool posted = QMetaObject::invokeMethod(
        const_cast<QObject*>(context),
        [state, release, &work, lastCapture = PostSeen{}]() {
            { std::lock_guard<std::mutex> seen(g_postLock); }
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Handed over only once the catch has ended, so that from here on
            // the caller alone owns the exception.
            state->Finish(std::move(failure));
        },
        Qt::QueuedConnection);
    posting.unlock();
    release.reset();
    if (!posted) return false;

    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lk(state->lock);
        state->finished.wait(lk, [&] { return state->done; });
        // Taken out, so that the caller alone owns the exception; the state
        // itself may be released last on the context's thread.
        failure = std::move(state->failure);
    }
    if (failure) std::rethrow_exception(failure);
    return true;
}

bool PostToThreadOf(const QObject* context, std::function<void()> work) {
    std::lock_guard<std::mutex> posting(g_postLock);
    return QMetaObject::invokeMethod(
        const_cast<QObject*>(context),
        [work = std::move(work), lastCapture = PostSeen{}]() {
            { std::lock_guard<std::mutex> seen(g_postLock); }
            try {
                work();
            } catch (...) {
                // The poster is not waiting: a failure ends this piece of work only.
            }
        },
        Qt::QueuedConnection);
}

}  // namespace TOVLensController
