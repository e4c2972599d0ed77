// How keys and clicks reach the window before its controls: the user's
// focus and aperture keys and the debug-log toggle, read-only boxes that give
// the keyboard focus back, and collapsed captions that follow their section's
// enabled state.
#include "ui/form/mainform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "ui/keytext.h"

namespace TOVLensController {

bool MainForm::KeyDownHandler(const QString& keyText) {
    if (keyText.isEmpty()) return false;
    // The user's own focus and aperture keys come first.
    if (HandleShortcutKey(keyText)) return true;
    if (keyText == QLatin1String("Ctrl+Shift+D")) {
        m_core->SetDebugging(!m_core->Logs().DebugOn());
        return true;
    }
    return false;
}

bool MainForm::HandleShortcutKey(const QString& keyText) {
    const AppliedSettings& keys = m_core->Settings().applied;
    // First match wins, in this order.
    if (keyText == keys.focusInFineString) {
        m_core->Focus().Shortcut(FocusControl::Move::InFine);
    } else if (keyText == keys.focusInCourseString) {
        m_core->Focus().Shortcut(FocusControl::Move::InCoarse);
    } else if (keyText == keys.focusOutFineString) {
        m_core->Focus().Shortcut(FocusControl::Move::OutFine);
    } else if (keyText == keys.focusOutCourseString) {
        m_core->Focus().Shortcut(FocusControl::Move::OutCoarse);
    } else if (keyText == keys.apertureOpenString) {
        m_core->Aperture().StepBy(-1);
    } else if (keyText == keys.apertureCloseString) {
        m_core->Aperture().StepBy(+1);
    } else {
        return false;
    }
    return true;
}

void MainForm::FocusStealer() { lblDetectedUnit->setFocus(Qt::MouseFocusReason); }

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A collapsed section shows only its caption, which follows the
        // section's enabled state (set by the device search and the lens side).
        for (const CollapseManagerEntry& e : m_collapseEntries)
            if (watched == e.m_group && e.m_label) e.m_label->setEnabled(e.m_group->isEnabled());
    } else if (event->type() == QEvent::MouseButtonPress) {
        for (QLineEdit* box : {txtFocusDistance, txtCurrentZoom, txtPort, txtSWRev, txtHWRev, txtSerialNum, txtBaudRate,
                               txtLibraryName, txtLensType}) {
            if (watched == box) {
                // Let the click finish first, then take the focus away so that
                // the keyboard keeps driving the window's shortcuts.
                QTimer::singleShot(0, this, [this] { FocusStealer(); });
                break;
            }
        }
    } else if (event->type() == QEvent::KeyPress) {
        // The window sees key presses before its controls and lets them go
        // on to the control. A key press is offered to the focus widget first
        // and, while nobody takes it, to its parents up to the window; it is
        // looked at once, where it first arrives.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            QWidget* focus = QApplication::focusWidget();
            bool look = false;
            if (widget == focus && widget != this) {
                m_keyEventSeen = event;
                look = true;
            } else if (widget == this) {
                look = event != m_keyEventSeen;
                m_keyEventSeen = nullptr;
            }
            if (look) {
                auto* key = static_cast<QKeyEvent*>(event);
                KeyDownHandler(GetStringForKeypress(*key));
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace TOVLensController
