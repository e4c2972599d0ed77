// Stand-ins for operations whose own concerns have not landed yet. Each one
// logs that it ran and does nothing else, so the device connection can call
// them at the right moment today.
#include "ui/form/mainform.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "device/commands.h"
#include "device/serialcomms.h"
#include "ui/customcontrols.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

// Chain scan: will become the serial engine's scan of the adapters behind
// the first one. Reports that no scan ran.
bool MainForm::RunChainScan() {
    LogLine("(Chain scan not available in this build)", 2);
    return false;
}

// Collimation: nothing runs that could be cancelled.
void MainForm::CancelCollimation() { m_collimationState = 0; }

// UART test window: not open in this build.
void MainForm::UpdateControllerTest(int total, int fails01, int fails23) {
    (void)total;
    (void)fails01;
    (void)fails23;
}

}  // namespace TOVLensController
