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

#include <iterator>

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "ui/keytext.h"

namespace TOVLensController {

bool MainForm::KeyDownHandler(const QString& keyText) {
    if (keyText.isEmpty()) return false;
    // The user's own focus and aperture keys come first.
    if (HandleShortcutKey(keyText)) return true;
    // Escape stops a search that runs (one the user may not have wanted to
    // wait for over many silent ports).
    if (keyText == QLatin1String("Escape") && m_core->SearchRunning()) {
        m_core->StopSearch();
        return true;
    }
    if (keyText == QLatin1String("Ctrl+Shift+D")) {
        m_core->SetDebugging(!m_core->Logs().DebugOn());
        return true;
    }
    return false;
}

int MainForm::UserShortcutOf(const QString& keyText) const {
    if (keyText.isEmpty()) return -1;
    const AppSettings& keys = m_core->Settings().applied;
    // First match wins, in this order.
    for (int i = 0; i < static_cast<int>(std::size(kShortcutSettings)); ++i)
        if (keyText == keys.*kShortcutSettings[i].field) return i;
    return -1;
}

bool MainForm::HandleShortcutKey(const QString& keyText) {
    switch (UserShortcutOf(keyText)) {
        case 0:
            m_core->Focus().Shortcut(FocusControl::Move::InFine);
            break;
        case 1:
            m_core->Focus().Shortcut(FocusControl::Move::InCoarse);
            break;
        case 2:
            m_core->Focus().Shortcut(FocusControl::Move::OutFine);
            break;
        case 3:
            m_core->Focus().Shortcut(FocusControl::Move::OutCoarse);
            break;
        case 4:
            m_core->Aperture().StepBy(-1);
            break;
        case 5:
            m_core->Aperture().StepBy(+1);
            break;
        default:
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
    } else if (event->type() == QEvent::ShortcutOverride) {
        // A key the user gave to focus or aperture is theirs, also where a
        // menu item or an access key has it: it comes as a key press (below)
        // instead of triggering the item.
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (widget && widget->window() == this && UserShortcutOf(GetStringForKeypress(*key)) >= 0) {
            event->accept();
            return true;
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
                const QString text = GetStringForKeypress(*key);
                // The control with the focus gets the press as well, except
                // that a user's key does not also type into a text box
                // (Alt+C would put a "c" into the focus step).
                if (KeyDownHandler(text) && UserShortcutOf(text) >= 0) {
                    auto* box = qobject_cast<QLineEdit*>(focus);
                    if (box && !box->isReadOnly()) {
                        m_keyEventSeen = nullptr;
                        return true;
                    }
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace TOVLensController
