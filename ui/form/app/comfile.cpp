// The command-file batch from the window: the lines' results go to the
// manufacturing status window (the batch itself is core/commandfile.h).
#include "ui/form/mainform.h"

#include <QCoreApplication>

#include <string>
#include <vector>

#include "core/commandfile.h"
#include "device/serialcomms.h"
#include "ui/mfgstatus.h"

namespace TOVLensController {

void MainForm::RunCommandFile(const QString& path) {
    // Created on first use and owned by the window; later batches reuse it and its earlier text.
    if (!m_mfgStatus) m_mfgStatus = new MFGStatus(this);
    m_mfgStatus->show();
    m_mfgStatus->raise();
    m_mfgStatus->activateWindow();

    // Lives on the stack for the length of the call and reaches the window through a reference, so
    // StopRequested sees a change made while AfterLine handles events.
    struct Steps : CommandFileSteps {
        MainForm& f;
        explicit Steps(MainForm& form) : f(form) {}
        std::string Search(const std::vector<std::string>& args) override { return f.DeviceDetection(args); }
        void ClosePort() override { f.m_core->Engine().ClosePort(); }
        void Post(const QString& text) override { f.m_mfgStatus->PostString(text); }
        void Log(const std::string& text, int level) override { f.LogLine(text, level); }
        bool StopRequested() const override { return f.m_closeRequested; }
        void AfterLine() override {
            // Lets the window repaint and take input between lines.
            QCoreApplication::processEvents();
            if (f.m_programmaticEnableOfMFGLog) f.m_logFileMFG.Flush();
        }
    } steps(*this);
    // The qualification is required: a plain RunCommandFile here would find this member, which
    // takes no steps.
    TOVLensController::RunCommandFile(path, steps);
}

}  // namespace TOVLensController
