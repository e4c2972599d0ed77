#include "core/lenswiring.h"

#include <QThread>

#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "lens/accessoryports.h"
#include "lens/aperturecontrol.h"
#include "lens/collimation.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/presets.h"
#include "lens/uarttest.h"
#include "lens/zoomcontrol.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- the host

CommandChannel& AppCore::LensWiring::Channel() { return *c.m_engine; }

// The hold is released when this function is left, also when work throws.
void AppCore::LensWiring::WithCommandLock(const std::function<void()>& work) {
    const auto hold = c.m_engine->TakeWireSession();
    work();
}

bool AppCore::LensWiring::OnUiThread() { return QThread::currentThread() == c.thread(); }
void AppCore::LensWiring::RunOnUiThread(const std::function<void()>& work) { c.OnMain(work); }
void AppCore::LensWiring::RunDeviceWork(const std::string& name, std::function<void()> work) {
    c.m_runner->Submit(name, [core = &c, work = std::move(work)](OperationContext& ctx) {
        const CurrentOperation current(*core, ctx);
        work();
    });
}
bool AppCore::LensWiring::OnDeviceThread() { return c.m_runner->OnRunnerThread(); }
DeviceRunner* AppCore::LensWiring::PollRunner() { return c.m_runner.get(); }
void AppCore::LensWiring::RunPollTick(OperationContext& ctx, const std::function<void()>& work) {
    // The poll's answer waits are short: only the end of the run cancels a
    // tick, and it tells the engine's waits to give up as any operation's.
    const CurrentOperation current(c, ctx);
    work();
}
void AppCore::LensWiring::Log(const std::string& text, int level) { c.Log(text, level); }
void AppCore::LensWiring::TimeOfDayCheck() { c.m_logs->TimeOfDayCheck(); }
std::string AppCore::LensWiring::LensListPath() { return c.LensListPath(); }

bool AppCore::LensWiring::DeviceConnected() { return c.m_device->Connected(); }
bool AppCore::LensWiring::NewLibraryFeatures() { return c.m_device->NewLibraryFeatures(); }
bool AppCore::LensWiring::DeviceSearchRunning() {
    return c.SearchRunning() || c.m_device->Detecting() || c.m_firmwareDetecting || c.m_client.SearchRunning();
}
std::string AppCore::LensWiring::SerialNumber() { return c.m_device->Identity().serialNumber; }
void AppCore::LensWiring::DeactivateLibraryFeatures() { c.m_device->DeactivateLibraryFeatures(); }
void AppCore::LensWiring::ActivateLibraryFeatures() {
    // The settings are the main thread's; the commands go out from here.
    int speed = 0;
    c.OnMain([&] { speed = c.m_settings.applied.apertureSpeed; });
    c.m_device->ActivateLibraryFeatures(speed);
}
void AppCore::LensWiring::DeviceLost() { c.m_device->DeviceLost(); }

// ----------------------------------------------------------------- routing

void AppCore::LensWiring::ConnectConcerns() {
    // The poll stands aside while the focus scale collects its list. Told
    // from the scale's own change signal, connected before the window draws
    // from it, so the session knows before anything else runs.
    QObject::connect(
        c.m_focusScale.get(), &FocusScaleControl::ScaleChanged, &c,
        [core = &c](const FocusScaleState& s) {
            if (core->m_lens) core->m_lens->SetCollectingStops(s.gathering);
        },
        Qt::DirectConnection);
}

void AppCore::LensWiring::Subscribe(LensSession& lens) {
    // Takes over the present state, since a change signalled before this session existed was
    // dropped by the null test in ConnectConcerns.
    lens.SetCollectingStops(c.m_focusScale->Gathering());
    SubscribeEvents(lens.Events());
    SubscribeReports(lens.Reports());
}

void AppCore::LensWiring::LoadLensParms(const std::string& name) {
    try {
        c.m_focusScale->Load(Q(name));
    } catch (...) {
        // A stored scale that cannot be read leaves the lens without one.
    }
    // Outside the try, so the focus preset is refreshed for the new lens even when its scale could
    // not be loaded.
    c.m_presets->RefreshFocus();
}

void AppCore::LensWiring::SubscribeEvents(lensevents::Router& events) {
    using namespace lensevents;
    events.Subscribe<DetectionStarted>([this](const DetectionStarted&) {
        c.RemoveApertureLabels();
        c.m_focusScale->Remove();
        c.m_collimation->Cancel();
        c.m_presets->HideButtons();
    });
    events.Subscribe<NoLens>([this](const NoLens&) {
        c.m_collimation->Cancel();
        c.m_zoom->ClearFocalLength();
    });
    events.Subscribe<LensAnswered>([this](const LensAnswered&) { c.m_presets->ShowButtons(); });
    events.Subscribe<LensNamed>([this](const LensNamed& e) { LoadLensParms(e.name); });
    events.Subscribe<LensReady>([this](const LensReady& e) {
        c.HandleZoomControlEnable();
        c.ShowLensReading(Q(e.aperture), Q(e.focal));
        c.m_aperture->Highlight(c.m_aperture->State().position);
        c.m_focus->SetFocusRange(Q(e.focusRange));
        c.m_client.LayOutWindow();
        c.m_focus->StepSizeManagement();
    });
    events.Subscribe<ChooserMoved>([this](const ChooserMoved&) { c.m_collimation->Cancel(); });
    events.Subscribe<LensChosen>([this](const LensChosen& e) {
        c.m_focusScale->Remove();
        LoadLensParms(e.name);
        c.m_presets->RefreshAperture();
        c.m_focusScale->ShowDistanceAt(c.m_focus->LastValue(), c.m_settings.applied.metricUnits);
    });
    events.Subscribe<LensRemoved>([this](const LensRemoved&) {
        c.m_collimation->Cancel();
        c.ForgetLensReadings();
    });
    // On the runner for the poll's readings: compared there, shown on the main thread.
    events.Subscribe<LensReading>([this](const LensReading& e) { c.ShowLensReading(Q(e.aperture), Q(e.focal)); });
    events.Subscribe<ManualFocus>([this](const ManualFocus&) { c.m_focus->SetNeedToLearnStops(true); });
    events.Subscribe<PollStopped>([this](const PollStopped&) {
        c.m_aperture->ForgetHighlight();
        c.m_focus->ForgetPosition();
    });
    events.Subscribe<StopListOverdue>([this](const StopListOverdue&) { c.m_focusScale->Abandon(); });
    // On the runner: the throttle's queue is drained there, one tick's worth.
    events.Subscribe<PollTick>([this](const PollTick&) { c.m_aperture->DrainThrottle(); });
}

void AppCore::LensWiring::SubscribeReports(reports::Router& r) {
    // After the lens session's own (attach, removal, flags, status, UART test).
    r.Subscribe<reports::Focus>([this](const reports::Focus& f) { c.m_focus->HandleReport(f.position); });
    r.Subscribe<reports::LearnComplete>([this](const reports::LearnComplete&) { c.m_focus->HandleLearnComplete(); });
    r.Subscribe<reports::Aperture>([this](const reports::Aperture& a) { c.m_aperture->HandleReport(a.value); });
    r.Subscribe<reports::Flags>([this](const reports::Flags& f) {
        c.HandleZoomControlEnable();
        c.m_ports->HandleFlags(f.word);
    });
    r.Subscribe<reports::UartTest>(
        [this](const reports::UartTest& u) { c.m_uartTest->HandleCounts(u.total, u.fails01, u.fails23); });
    r.Subscribe<reports::UartRoll>([this](const reports::UartRoll&) { c.m_uartTest->HandleRollOver(); });
    r.Subscribe<reports::DistanceStop>(
        [this](const reports::DistanceStop& s) { c.m_focusScale->HandleStopLine(s.line); });
}

}  // namespace TOVLensController
