// Stand-ins for operations whose own concerns have not landed yet. Each one
// logs that it ran and does nothing else, so the device connection can call
// them at the right moment today.
#include "ui/form/mainform.h"

#include <QLabel>
#include <QProgressBar>

namespace TOVLensController {

// Chain scan: will become the serial engine's scan of the adapters behind
// the first one. Reports that no scan ran.
bool MainForm::RunChainScan() {
    LogLine("(Chain scan not available in this build)", 2);
    return false;
}

// Command-line configuration: will upload a library and write the adapter's
// settings from the command line. Until then nothing is done, which is what
// its result text says.
std::string MainForm::DoCommandLineConfigurations(const std::vector<std::string>& args, QProgressBar* progressbar,
                                                  QLabel* lbl, bool new_platform) {
    (void)args;
    (void)new_platform;
    LogLine("(Command-line configuration not available in this build)", 2);
    if (lbl) lbl->hide();
    if (progressbar) progressbar->hide();
    return "Error - test not performed";
}

// Focus scale: will redraw the stored distance labels in the current units
// after the preferences dialog. With no focus scale drawn there is nothing to do.
void MainForm::RedoDistanceLabels() {}

// Calls between lens detection/polling and focus/aperture/zoom; each side
// replaces its own when it lands.
void MainForm::HoldOffBackgroundQueries() {}
void MainForm::RestartBackgroundQueries() {}
void MainForm::RestartBackgroundQueryStopwatch() { m_backgroundQueryTimer.restart(); }

}  // namespace TOVLensController
