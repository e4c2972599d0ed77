// The window's side of the collimation procedure (the core owns the
// controller, lens/collimation.h): its two buttons as the intents, its
// instruction in the label beside them, the focus control switched on and
// the focus slider given the keyboard before each focusing step, and the
// result shown in message boxes that do not hold the window. While it runs,
// the firmware update and find-device buttons are off; back at idle both are
// on again and the "<--- Choose Lens" prompt is hidden.
#include "ui/form/mainform.h"

#include <QLabel>
#include <QMessageBox>

#include "core/appcore.h"
#include "lens/collimation.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"

namespace TOVLensController {

namespace {

// A box that is shown without a loop of its own: the window goes on
// meanwhile and the box goes when it is closed.
QMessageBox* ShowBox(QWidget* parent, const QString& caption, const QString& text, const char* name) {
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return box;
}

}  // namespace

void MainForm::CreateCollimation() {
    CollimationControl& c = m_core->Collimation();
    connect(cmdCollimateLens, &QAbstractButton::clicked, this, [&c] { c.Collimate(); });
    connect(cmdConfirmation, &QAbstractButton::clicked, this, [&c] { c.Confirm(); });
    connect(&c, &CollimationControl::StateChanged, this, [this](const CollimationState& s) { ShowCollimation(s); });
    connect(&c, &CollimationControl::ResultReady, this,
            [this](const collimation::Result& r) { ShowCollimationResult(r); });
}

void MainForm::ShowCollimation(const CollimationState& s) {
    const bool running = s.machine.Running();
    cmdCollimateLens->setText(running ? QStringLiteral("Cancel Collimation") : QStringLiteral("Collimate Lens"));
    // The instructions run to three lines: while the procedure runs the
    // label takes the group's whole width over the row of function buttons,
    // which the procedure does not use, with the OK button on top; at idle
    // it goes back to its one line under them (the focus scale's learning
    // text).
    const double k = m_designScale;
    const auto at = [k](int x, int y, int w, int h) {
        return QRect(qRound(x * k), qRound(y * k), qRound(w * k), qRound(h * k));
    };
    lblCollimationInstructions->setGeometry(running ? at(12, 18, 748, 64) : at(16, 60, 440, 18));
    // The text stops short of the OK button, which stays above the label.
    lblCollimationInstructions->setContentsMargins(0, 0, running ? qRound(96 * k) : 0, 0);
    lblCollimationInstructions->setAutoFillBackground(running);
    lblCollimationInstructions->setWordWrap(running);
    lblCollimationInstructions->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblCollimationInstructions->setText(QString::fromStdString(s.machine.instruction));
    lblCollimationInstructions->setVisible(running);
    if (running) {
        lblCollimationInstructions->raise();
        cmdConfirmation->raise();
    }
    cmdConfirmation->setVisible(running);
    if (running != m_collimationShown) {
        m_collimationShown = running;
        cmdUpdateFirmware->setEnabled(!running);
        ApplyDeviceControls();
        if (!running) lblChooseLens->hide();
    }
    if (s.focusRequests != m_collimationFocusRequests) {
        m_collimationFocusRequests = s.focusRequests;
        if (!chkEnableFocus->isChecked()) chkEnableFocus->setChecked(true);
        trkFocus->setFocus(Qt::OtherFocusReason);
    }
}

void MainForm::ShowCollimationResult(const collimation::Result& r) {
    const QString points = QString::fromStdString(collimation::PointsText(r.points)).replace(QLatin1Char('\r'), '\n');
    if (r.debug) ShowBox(this, QStringLiteral("Focus Points"), points, "boxFocusPoints");
    QMessageBox* box = ShowBox(this, QStringLiteral("Polynomial Result"),
                               QString::fromStdString(collimation::ResultText(r.value)), "boxPolynomialResult");
    box->setInformativeText(points);
}

}  // namespace TOVLensController
