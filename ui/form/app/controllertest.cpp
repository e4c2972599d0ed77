// The UART test window, opened from the menu: made on first use and kept
// for the rest of the run; each opening shows it again with its numbers.
#include <QGuiApplication>
#include <QScreen>

#include "core/appcore.h"
#include "ui/controllertestview.h"
#include "ui/form/mainform.h"

namespace TOVLensController {

void MainForm::testLensControllerToolStripMenuItem_Click() {
    if (!m_controllerTestView) {
        m_controllerTestView = new ControllerTestView(m_core->UartTest(), this);
        m_controllerTestView->adjustSize();
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            QRect r = m_controllerTestView->frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            m_controllerTestView->move(r.topLeft());
        }
    }
    if (m_controllerTestView->isMinimized()) m_controllerTestView->showNormal();
    m_controllerTestView->show();
    m_controllerTestView->raise();
    m_controllerTestView->activateWindow();
}

}  // namespace TOVLensController
