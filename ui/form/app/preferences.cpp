// The preferences dialog opened from the window's menu: it edits what the
// store holds, and the core writes and applies the outcome in one call.
#include "ui/form/mainform.h"

#include <QString>
#include <QStringList>

#include "device/portnames.h"
#include "remote/controlserver.h"
#include "remote/oscservice.h"
#include "ui/preferencesform.h"

namespace TOVLensController {

void MainForm::preferencesToolStripMenuItem_Click() {
    const Preferences opened = m_core->StoredPreferences();
    QStringList ports;
    for (const std::string& name : ListSerialPorts()) ports << QString::fromStdString(name);
    PreferencesForm form(opened, ports, this);
    const remote::ControlServer::Status& control = m_controlServer->State();
    const remote::OscService::Status& osc = m_controlServer->Osc().State();
    QString status = control.listening
                         ? QStringLiteral("Listening on %1; the token is in %2").arg(control.url, control.tokenFile)
                     : control.error.isEmpty() ? QStringLiteral("Off")
                                               : QStringLiteral("Off: ") + control.error;
    if (osc.listening)
        status += QStringLiteral("; OSC on ") + osc.url;
    else if (!osc.error.isEmpty())
        status += QStringLiteral("; OSC off: ") + osc.error;
    form.SetControlStatus(status, control.listening ? m_controlServer->Token() : QString());
    m_preferencesForm = &form;
    const bool accepted = form.exec() == QDialog::Accepted;
    m_preferencesForm = nullptr;
    // Cancelled: the stored value is applied again and nothing is written.
    m_core->ApplyPreferences(opened, accepted ? form.Edited() : opened);
}

void MainForm::ShowSettingsApplied() {
    // The unit choice may have changed: redraw the focus scale and read-out.
    RedoDistanceLabels();
    UpdateUnitLabels();
}

}  // namespace TOVLensController
