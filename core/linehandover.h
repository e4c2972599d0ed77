#pragma once
// Received lines on their way from the engine's delivery thread to the
// dispatcher on the main thread: queued, so that the delivery thread never
// waits for the main thread, and handled there one at a time, in the order
// received.
//
// Under a flood the queue stays short: once more than a few hundred lines
// wait, a focus, aperture or lens-status report replaces an older one of its
// kind that is still waiting (only the newest position counts), as long as
// no other kind of line stands between them; every other line is kept. The
// queue's bound is a last resort against a main thread that has stopped:
// beyond it the oldest lines go, and the log says how many.
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace TOVLensController {

class LineHandOver {
public:
    // `handle` runs on the thread of `context` for each line; `log` gets the
    // hand-over's own log lines (any thread).
    LineHandOver(QObject& context, std::function<void(const std::string&)> handle,
                 std::function<void(const std::string&, int)> log);

    // Any thread; never waits for the main thread.
    void Push(const std::string& line);
    // No line is handled any more (shut-down): queued ones are dropped.
    void Stop();

    // Lines waiting now, and counts so far (tests, measurements).
    size_t Pending() const;
    uint64_t Coalesced() const;
    uint64_t Dropped() const;

    // Above this many waiting lines, reports of a replaceable kind coalesce.
    static constexpr size_t kCoalesceAbove = 256;
    // The bound of the queue.
    static constexpr size_t kMaxPending = 20000;

private:
    enum class Kind { Other, Focus, Aperture, LensStatus };
    struct Line {
        std::string text;
        Kind kind;
    };
    static Kind KindOf(const std::string& line);
    // On the main thread: a slice of the queue, then back to the event loop.
    void Drain();

    QObject& m_context;
    std::function<void(const std::string&)> m_handle;
    std::function<void(const std::string&, int)> m_log;

    mutable std::mutex m_lock;
    std::deque<Line> m_pending;
    bool m_drainPosted = false;
    bool m_stopped = false;
    uint64_t m_coalesced = 0;
    uint64_t m_dropped = 0;
    uint64_t m_droppedLogged = 0;
};

}  // namespace TOVLensController
