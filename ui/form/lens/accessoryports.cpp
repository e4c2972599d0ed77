// The window's side of the accessory ports and the master mode (the core
// owns the controller, lens/accessoryports.h): a radio button that has just
// become selected is the user's choice for its port, and the controller's
// state, which follows the adapter's flags word, is drawn back on the
// buttons and the level labels. Drawing it does not send anything: the
// controller holds its selections off while a flags report sets them.
#include "ui/form/mainform.h"

#include <QLabel>

#include "core/appcore.h"
#include "lens/accessoryports.h"
#include "ui/customcontrols.h"

namespace TOVLensController {

void MainForm::CreateAccessoryPorts() {
    AccessoryPorts& ports = m_core->Ports();
    const auto choice = [this, &ports](CustomRadioButton* button, AccessoryPorts::Port port, PortSelection selection) {
        // Only the button that became selected speaks: its neighbour's
        // deselection sends nothing, so one click is one command.
        connect(button, &QAbstractButton::toggled, this, [&ports, port, selection](bool on) {
            if (on) ports.Select(port, selection);
        });
    };
    choice(rdbRA0Low, AccessoryPorts::RA0, PortSelection::Low);
    choice(rdbRA0High, AccessoryPorts::RA0, PortSelection::High);
    choice(rdbRA0Input, AccessoryPorts::RA0, PortSelection::Input);
    choice(rdbRA1Low, AccessoryPorts::RA1, PortSelection::Low);
    choice(rdbRA1High, AccessoryPorts::RA1, PortSelection::High);
    choice(rdbRA1Input, AccessoryPorts::RA1, PortSelection::Input);
    connect(chkMaster, &QAbstractButton::toggled, this, [&ports](bool on) { ports.SetMaster(on); });
    connect(&ports, &AccessoryPorts::StateChanged, this,
            [this](const AccessoryPortsState& s) { ShowAccessoryPorts(s); });
}

void MainForm::ShowAccessoryPorts(const AccessoryPortsState& s) {
    lblRA0State->setText(s.ra0High ? QStringLiteral("High") : QStringLiteral("Low"));
    lblRA1State->setText(s.ra1High ? QStringLiteral("High") : QStringLiteral("Low"));
    const auto check = [](QAbstractButton* low, QAbstractButton* high, QAbstractButton* input, PortSelection p) {
        QAbstractButton* b = p == PortSelection::Input ? input : p == PortSelection::High ? high : low;
        if (!b->isChecked()) b->setChecked(true);
    };
    check(rdbRA0Low, rdbRA0High, rdbRA0Input, s.ra0);
    check(rdbRA1Low, rdbRA1High, rdbRA1Input, s.ra1);
    if (chkMaster->isChecked() != s.master) chkMaster->setChecked(s.master);
}

bool MainForm::GpioUpdatesDisabled() const { return m_core->Ports().GpioUpdatesDisabled(); }

}  // namespace TOVLensController
