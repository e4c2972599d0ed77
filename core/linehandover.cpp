/*
 * Push sorts a line by kind and queues it under m_lock, then posts Drain to the thread of
 * m_context unless m_drainPosted is already set. Drain takes lines from the front for a few
 * milliseconds, then posts itself again if more remain. Once Stop has set m_stopped, Push ignores
 * new lines and Drain takes out no more. The handler, the log and the posting run with the lock
 * released.
 */
#include "core/linehandover.h"

#include <QElapsedTimer>

#include "core/handover.h"
#include "lens/lensrules.h"

namespace TOVLensController {

namespace {

// How long one slice of the queue may keep the main thread from its other
// events before it goes back to the event loop.
constexpr qint64 kSliceMs = 4;

}  // namespace

LineHandOver::LineHandOver(QObject& context, std::function<void(const std::string&)> handle,
                           std::function<void(const std::string&, int)> log)
    : m_context(context), m_handle(std::move(handle)), m_log(std::move(log)) {}

// A line that fits no report form, or more than one, counts as Other, and so stops the search for
// an older report in Push.
LineHandOver::Kind LineHandOver::KindOf(const std::string& line) {
    const std::vector<ReportForm> forms = ReportFormsOf(line, false);
    if (forms.size() != 1) return Kind::Other;
    switch (forms.front()) {
        case ReportForm::Focus:
            return Kind::Focus;
        case ReportForm::Aperture:
            return Kind::Aperture;
        case ReportForm::LensStatus:
            return Kind::LensStatus;
        default:
            return Kind::Other;
    }
}

void LineHandOver::Push(const std::string& line) {
    const Kind kind = KindOf(line);
    bool post = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopped) return;
        if (kind != Kind::Other && m_pending.size() > kCoalesceAbove) {
            // Only other replaceable reports may stand between the two: a
            // line of any other kind must still find the older one handled.
            for (auto it = m_pending.rbegin(); it != m_pending.rend() && it->kind != Kind::Other; ++it) {
                if (it->kind == kind) {
                    // base() of a reverse iterator lies one element further on, so next(it).base()
                    // is the element found. Erasing invalidates the iterators, hence the break.
                    // With Focus A, Aperture B waiting last, a new Focus C leaves B, C.
                    m_pending.erase(std::next(it).base());
                    ++m_coalesced;
                    break;
                }
            }
        }
        if (m_pending.size() >= kMaxPending) {
            m_pending.pop_front();
            ++m_dropped;
        }
        m_pending.push_back(Line{line, kind});
        if (!m_drainPosted) m_drainPosted = post = true;
    }
    // The line stays queued when posting fails; clearing the flag lets the next Push try again.
    if (post && !PostToThreadOf(&m_context, [this] { Drain(); })) {
        std::lock_guard<std::mutex> g(m_lock);
        m_drainPosted = false;
    }
}

void LineHandOver::Drain() {
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        Line line;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_stopped || m_pending.empty()) {
                // Cleared under the same lock that saw the queue empty, so a Push that comes after
                // it posts a new drain and its line is not left waiting.
                m_drainPosted = false;
                break;
            }
            // Leaving here keeps m_drainPosted set, which makes the end of Drain post the next
            // slice. The time is checked between lines, so one slow line can overrun it.
            if (slice.elapsed() >= kSliceMs) {
                // The rest waits for the next slice, behind the events that
                // came meanwhile (a paint, a timer, a click).
                break;
            }
            line = std::move(m_pending.front());
            m_pending.pop_front();
        }
        try {
            m_handle(line.text);
        } catch (...) {
            // One line's failure does not hold up the next.
        }
    }
    uint64_t dropped = 0, newlyDropped = 0;
    bool again = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        again = m_drainPosted;
        dropped = m_dropped;
        // With 50 lines dropped in all and 30 of them logged before, this reports 20, "50 so far".
        newlyDropped = m_dropped - m_droppedLogged;
        m_droppedLogged = m_dropped;
    }
    if (newlyDropped > 0)
        m_log("(The main thread fell behind: " + std::to_string(newlyDropped) + " received lines dropped, " +
                  std::to_string(dropped) + " so far)",
              1);
    if (again && !PostToThreadOf(&m_context, [this] { Drain(); })) {
        std::lock_guard<std::mutex> g(m_lock);
        m_drainPosted = false;
    }
}

// A line that Drain has already taken out is still handled. The lines cleared here do not count as
// dropped.
void LineHandOver::Stop() {
    uint64_t coalesced = 0, dropped = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopped) return;
        m_stopped = true;
        m_pending.clear();
        coalesced = m_coalesced;
        dropped = m_dropped;
    }
    if (coalesced > 0 || dropped > 0)
        m_log("(Received lines: " + std::to_string(coalesced) + " reports replaced by newer ones of their kind, " +
                  std::to_string(dropped) + " lines dropped)",
              2);
}

size_t LineHandOver::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size();
}

uint64_t LineHandOver::Coalesced() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_coalesced;
}

uint64_t LineHandOver::Dropped() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dropped;
}

}  // namespace TOVLensController
