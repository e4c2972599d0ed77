// Writing the adapter's own settings as operations on the device runner: the
// menu's write with the way back by its result, and the command line's "v",
// "l" and "sb" inside the search that found the adapter. The write itself
// is device/configurationwrite.h's sequence over the engine, under the wire
// session; what the user is told is the client's.
#include "core/appcore.h"
#include "core/configurationoptions.h"
#include "device/devicerunner.h"
#include "device/engineconfigurationlink.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/lenssession.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

ConfigurationResult AppCore::WriteConfigurationsNow(const ConfigureFormSettings& settings) {
    // Nothing else reaches the wire from the bootloader's entry to the
    // working mode again: a poll or an intent in between would be answered
    // by the bootloader, or at the other rate.
    WireSession wire = m_engine->TakeWireSession();
    if (!wire) return ConfigurationResult::NoBootloader;
    EngineConfigurationLink link(*m_engine);
    const ConfigurationResult result = WriteConfigurations(link, settings);
    Log("(Configurations written: result " + std::to_string(ResultCode(result)) + ", port at " +
            std::to_string(m_engine->GetBaud()) + " baud)",
        2);
    return result;
}

bool AppCore::ConfigureDevice(const ConfigureFormSettings& settings) {
    if (m_configuring || SearchRunning() || m_device->Detecting() || m_firmware->Busy() || m_stopRequested ||
        !m_device->Connected())
        return false;
    m_configuring = true;
    m_client.ConfigurationRunningChanged(true);
    emit ConfigurationRunningChanged(true);
    // The poll's queries would meet the bootloader.
    if (m_lens) m_lens->StopLensProcessing();
    m_runner->Submit(
        "device configuration",
        [this, settings](OperationContext& ctx) {
            const CurrentOperation current(*this, ctx);
            if (NeedsModeWarning(settings)) OnMain([this] { m_client.ShowConfigurationWarning(); });
            if (ctx.Cancelled()) return;
            const ConfigurationResult result = WriteConfigurationsNow(settings);
            OnMain([this, result] { m_client.ShowConfigurationResult(result); });
            // The run is ending: the next start finds the adapter where it is.
            if (ctx.Cancelled() || m_stopRequested) return;
            const ConfigurationRecovery plan = RecoveryAfter(result);
            if (plan.detectLensOnly) {
                // The library still runs: only the lens is asked again.
                if (m_lens) m_lens->DoLensDetect();
            } else {
                if (plan.showPortBaud) m_device->ShowPortBaud(m_engine->GetBaud());
                OnMain([this] {
                    m_focus->ForgetRange();
                    m_aperture->RequireInitialize();
                });
                // Left in its bootloader: identified again, which starts its
                // library and detects the lens.
                m_device->Identify(m_args);
            }
            if (m_device->Connected() && m_lens) {
                const int baud = m_engine->GetBaud();
                OnMain([this, baud] { m_lens->CreateBackgroundTimerForBaud(baud); });
            }
        },
        [this](bool) {
            m_configuring = false;
            m_client.ConfigurationRunningChanged(false);
            emit ConfigurationRunningChanged(false);
        });
    return true;
}

void AppCore::RunCommandLineConfiguration(const std::vector<std::string>& args) {
    if (m_stopRequested) return;
    const int32_t portBaud = m_engine->GetBaud();
    const std::optional<ConfigureFormSettings> settings = CommandLineConfiguration(args, portBaud);
    if (!settings) return;
    OnMain([this, s = *settings] { m_client.CommandLineConfigurationStarting(s); });
    const ConfigurationResult result = WriteConfigurationsNow(*settings);
    // The box and the title follow a rate the adapter took; the search's
    // identification that follows starts its library at that rate.
    const int32_t nowBaud = m_engine->GetBaud();
    if (nowBaud != portBaud) m_device->ShowPortBaud(nowBaud);
    OnMain([this, result] { m_client.ShowConfigurationResult(result); });
}

}  // namespace TOVLensController
