#pragma once
// The core's side of the lens session (included by the core's own sources
// only): the session's host, and the subscriptions that route what the
// session tells (lens/lensevents.h) and the reports it dispatches
// (lens/reports.h) to the concerns that own them.
#include "core/appcore.h"
#include "lens/lenssession.h"

namespace TOVLensController {

class AppCore::LensWiring : public LensSessionHost {
public:
    explicit LensWiring(AppCore& core) : c(core) {}

    // Once the concerns exist, before any client binds to them.
    void ConnectConcerns();
    // The concerns take the session's events and the reports they own;
    // before the poll starts.
    void Subscribe(LensSession& lens);

    CommandChannel& Channel() override;
    void WithCommandLock(const std::function<void()>& work) override;
    bool OnUiThread() override;
    void RunOnUiThread(const std::function<void()>& work) override;
    void RunDeviceWork(const std::string& name, std::function<void()> work) override;
    bool OnDeviceThread() override;
    DeviceRunner* PollRunner() override;
    void RunPollTick(OperationContext& ctx, const std::function<void()>& work) override;
    void Log(const std::string& text, int level) override;
    void TimeOfDayCheck() override;
    std::string LensListPath() override;

    bool DeviceConnected() override;
    bool NewLibraryFeatures() override;
    bool DeviceSearchRunning() override;
    std::string SerialNumber() override;
    void DeactivateLibraryFeatures() override;
    void ActivateLibraryFeatures() override;
    void DeviceLost() override;

private:
    void SubscribeEvents(lensevents::Router& events);
    void SubscribeReports(reports::Router& reports);
    // The stored focus scale and the focus preset of the lens named `name`.
    void LoadLensParms(const std::string& name);

    AppCore& c;
};

}  // namespace TOVLensController
