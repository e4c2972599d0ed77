// The command line's actions after a search has found the adapter: the
// library upload ("-ff FILE") with its record in the manufacturing log, and
// the adapter's own settings ("v", "l", "sb"), written after it
// (core/configurationrun.cpp). They run on the runner inside the search; the
// window and the headless run only show their progress and outcome
// (CoreClient's command-line hooks, queued to the main thread).
#include "app/cmdline.h"
#include "core/appcore.h"
#include "device/commands.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "update/firmwareupdate.h"
#include "update/manufacturingrecord.h"

namespace TOVLensController {

std::string AppCore::RunCommandLineActions(OperationContext& ctx, const std::vector<std::string>& args,
                                           bool newPlatform) {
    std::string result = "Error - test not performed";
    const std::string file = InArguments(args, "ff") ? GetStringArg(args, "ff") : std::string();
    // A stop asked for during the search: no upload is started that it would
    // have to wait for.
    if (!file.empty() && !m_stopRequested && !ctx.Cancelled()) {
        LogFile& record = m_logs->ManufacturingFile();
        const bool mfgLog = record.IsOpen();
        // The record names the unit, asked before the adapter leaves its library.
        std::string serial;
        if (mfgLog)
            serial =
                m_engine->Ask(commands::SerialNumberQuery(), commands::AnswerForm::SerialNumber, 1000).value_or("");
        Show([this, file] { m_client.CommandLineUploadStarting(file); });
        const FirmwareUpdate::Outcome r = m_firmware->UploadHere(ctx, file, newPlatform);
        Show([this, r] { m_client.CommandLineUploadEnded(r.result, r.errorCount); });
        if (mfgLog) {
            result = UploadRecord(serial, m_engine->GetPortName(), r.result, r.errorCount, args);
            record.WriteLine(ManufacturingLogLine(result));
            record.Flush();
        }
        // Stopped by the end of the run: the rest of the search ends at once
        // too, before it talks to the adapter again and identifies it (which
        // would start its library).
        if (m_stopRequested || ctx.Cancelled()) m_engine->RequestShutDown();
    }
    // The adapter's own settings ("v", "l", "sb") follow on the runner
    // (RunCommandLineConfiguration), then the label and the bar go.
    return result;
}

}  // namespace TOVLensController
