#pragma once
// What the application core needs from the program around it: the window, or
// the headless runner. The core owns the engine, the device and lens sessions
// and the focus, aperture and zoom controllers, and wires them to each other;
// a client shows what they do and runs the main thread's work.
//
// Everything here is called on the main thread unless it says otherwise. The
// calls with a default body are the window's own (its layout, its menus) or
// belong to concerns still to come (focus scale, presets, collimation, UART
// test): a client without a window leaves them as they are.
#include <functional>
#include <string>
#include <vector>

#include "lens/devicesession.h"

namespace TOVLensController {

class CoreClient {
public:
    using Control = DeviceSessionWindow::Control;
    virtual ~CoreClient() = default;

    // ---- threads, logs, files
    // Any thread: runs `work` on the main thread and waits for it.
    virtual void RunOnMainThread(const std::function<void()>& work) = 0;
    // Lets the main thread's pending events run.
    virtual void ProcessEvents() = 0;
    // Any thread.
    virtual void Log(const std::string& text, int level) = 0;
    // The dated line of the debug log, when due. Any thread.
    virtual void TimeOfDayCheck() = 0;
    // The aperture speed the library features are switched on with.
    virtual int ApertureSpeed() const = 0;

    // ---- the device connection shown (DeviceSessionWindow's display part)
    virtual void ShowIdentity(const DeviceIdentity& identity, int parts) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void ShowLegacyOnlyMessage() = 0;
    virtual void Repaint() {}
    virtual void SetEnabled(Control control, bool on) {
        (void)control;
        (void)on;
    }
    virtual void SetVisible(Control control, bool on) {
        (void)control;
        (void)on;
    }
    virtual bool ZoomShown() const { return false; }
    virtual void LayOutSections(bool show_zoom) { (void)show_zoom; }
    // After a lens detection: the sections as the lens needs them.
    virtual void LayOutWindow() {}
    // The client runs a search of its own (the library update looks for the
    // unit again): lens lines wait for it as for the device connection's.
    virtual bool SearchRunning() const { return false; }

    // ---- concerns still to come: their window parts
    virtual std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) {
        (void)args;
        (void)new_platform;
        return {};
    }
    virtual void RunChainScan() {}
    virtual void RemoveDistanceLabels() {}
    virtual void CancelCollimation() {}
    virtual void HidePresetButtons() {}
    virtual void ShowPresetButtons() {}
    virtual void LoadStoredFocusScale(const std::string& lensName) { (void)lensName; }
    virtual void UpdateLensFocusPresetGUI() {}
    virtual void UpdateLensAperturePresetGUI() {}
    virtual void RedrawDistanceReadout() {}
    virtual void UpdateDistanceReadout(int focusValue) { (void)focusValue; }
    virtual bool HasSimulatedFocusScale() const { return false; }
    virtual void BuildSimulatedFocusScale() {}
    virtual void RefreshAperturePresetMark() {}
    virtual bool GatheringDistanceStops() const { return false; }  // any thread
    virtual void EndDistanceStopGathering() {}
    virtual void HandleDistanceStopReport(const std::string& line) { (void)line; }
    virtual void UpdateControllerTest(int total, int fails01, int fails23) {
        (void)total;
        (void)fails01;
        (void)fails23;
    }
};

}  // namespace TOVLensController
