/*
 * A repeating timer calls Tick from the event loop, and the gap since the previous tick, less the
 * interval, feeds the worst and total figures that Summary prints. The counters are plain members
 * without a lock, so reading or resetting them belongs on the probe's own thread.
 */
#include "app/stallprobe.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

StallProbe::StallProbe() {
    m_clock.start();
    // A precise timer: a coarse one may fire up to 5 % early or late by
    // design, which would blur a figure meant in milliseconds.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_timer.start();
}

void StallProbe::Tick() {
    const int64_t now = m_clock.nsecsElapsed() / 1000;
    // Ticks at 5000 and 17300 us give 12300 - 5000 = 7300 us late; an early tick gives a negative
    // value.
    const int64_t late = now - m_lastUs - kIntervalMs * 1000;
    m_lastUs = now;
    ++m_ticks;
    // Early ticks add zero, so they cannot cancel real lateness in the mean.
    m_totalUs += std::max<int64_t>(0, late);
    if (late > m_worstUs) {
        m_worstUs = late;
        m_worstAtUs = now;
    }
}

void StallProbe::Reset() {
    // The clock itself runs on, so m_worstAtUs still counts from construction. Without this line
    // the next tick would count time from before the reset as lateness.
    m_lastUs = m_clock.nsecsElapsed() / 1000;
    m_worstUs = 0;
    m_worstAtUs = 0;
    m_ticks = 0;
    m_totalUs = 0;
}

std::string StallProbe::Summary() const {
    char text[128];
    std::snprintf(text, sizeof text, "stall probe: worst lateness %.1f ms at %.2f s over %lld ticks, mean %.1f ms",
                  static_cast<double>(m_worstUs) / 1000.0, static_cast<double>(m_worstAtUs) / 1e6,
                  static_cast<long long>(m_ticks), static_cast<double>(MeanLatenessUs()) / 1000.0);
    return text;
}

std::unique_ptr<StallProbe> StallProbe::FromEnvironment() {
    const QByteArray value = qgetenv("TOV_STALL_PROBE");
    if (value.isEmpty() || value == "0") return nullptr;
    return std::make_unique<StallProbe>();
}
