// The window's paints, at most one a frame.
//
// The adapter reports a moving lens hundreds of times a second and every
// report moves the focus slider and its distance read-out. Each change only
// marks its widgets dirty (update()); Qt paints what is dirty when the
// window's update request is handled, which without a vertical sync to wait
// for is at once, once per report. Here a request that comes less than a
// frame after the last paint waits for the frame's end: the dirty regions of
// every report in between are painted together, with their newest state.
#include <QEvent>
#include <QTimer>

#include "ui/form/mainform.h"

namespace TOVLensController {

namespace {

constexpr qint64 kFrameMs = 16;

}  // namespace

bool MainForm::event(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest) return QMainWindow::event(event);
    if (m_framePending) return true;  // the frame's own request comes
    const qint64 since = m_lastFrame.isValid() ? m_lastFrame.elapsed() : kFrameMs;
    if (since < kFrameMs) {
        // Qt posts no other request until this one is handled: what changes
        // meanwhile only adds to the dirty regions.
        m_framePending = true;
        QTimer::singleShot(static_cast<int>(kFrameMs - since), Qt::PreciseTimer, this, [this] {
            m_framePending = false;
            m_lastFrame.start();
            QEvent request(QEvent::UpdateRequest);
            QMainWindow::event(&request);
        });
        return true;
    }
    m_lastFrame.start();
    return QMainWindow::event(event);
}

}  // namespace TOVLensController
