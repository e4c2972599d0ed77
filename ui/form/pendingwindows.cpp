// Menu items whose windows come with their own concerns. Until a window
// exists its item only notes the request in the debug log.
#include "ui/form/mainform.h"

namespace TOVLensController {

void MainForm::configureDeviceToolStripMenuItem_Click() {
    LogLine("(Device configuration not available in this build)", 3);
}

}  // namespace TOVLensController
