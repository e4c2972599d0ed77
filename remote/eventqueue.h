#pragma once
// One client's events on their way out, at most one batch per interval
// (60 a second): a position report flood from the adapter (hundreds a second)
// reaches a client as at most 60 positions of each kind a second, the newest
// of each, while the events that are not positions (lens, device, progress)
// are never dropped and nothing overtakes anything else.
//
// Pure: time is passed in. The control's timer asks Due() when to take the
// next batch.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "remote/remoteprotocol.h"

namespace remote {

class EventQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::microseconds(16667);
    // Past this many waiting events the client has stopped reading.
    static constexpr std::size_t kMaxWaiting = 4096;

    // A position replaces a waiting one of its kind when only positions stand
    // between them (it then goes last, as the newest); anything else waits in
    // turn. False when the queue is full: the client is to be let go.
    bool Push(const Event& event);
    // The waiting events, oldest first, once the interval since the last
    // batch has passed; nothing before that.
    std::vector<Event> Take(Clock::time_point now);
    // When the waiting events may go (at once: now or earlier); none while
    // nothing waits.
    std::optional<Clock::time_point> Due() const;
    std::size_t Waiting() const { return m_waiting.size(); }

private:
    std::deque<Event> m_waiting;
    std::optional<Clock::time_point> m_lastBatch;
};

}  // namespace remote
