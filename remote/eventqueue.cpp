/*
 * Holds one client's events until the caller's clock says a batch is due. Push thins out positions
 * on entry, and Take empties the whole queue and starts the next interval.
 */
#include "remote/eventqueue.h"

namespace remote {

bool EventQueue::Push(const Event& event) {
    if (IsPositionEvent(event)) {
        // Back from the newest: an older one of its kind with only positions after it.
        for (auto it = m_waiting.rbegin(); it != m_waiting.rend() && IsPositionEvent(*it); ++it) {
            if (it->index() == event.index()) {
                // A reverse iterator's base() is the element after it, hence the step with next
                // before erasing.
                m_waiting.erase(std::next(it).base());
                break;
            }
        }
    }
    if (m_waiting.size() >= kMaxWaiting) return false;
    m_waiting.push_back(event);
    return true;
}

std::optional<EventQueue::Clock::time_point> EventQueue::Due() const {
    if (m_waiting.empty()) return std::nullopt;
    // Before the first batch there is no interval to wait for.
    if (!m_lastBatch) return Clock::time_point::min();
    return *m_lastBatch + kInterval;
}

std::vector<Event> EventQueue::Take(Clock::time_point now) {
    const std::optional<Clock::time_point> due = Due();
    if (!due || now < *due) return {};
    std::vector<Event> batch(m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
    m_lastBatch = now;
    return batch;
}

}  // namespace remote
