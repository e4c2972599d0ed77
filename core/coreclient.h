#pragma once
// What the application core needs from the program around it: the window, or
// the headless runner. The core owns the engine, the device and lens sessions
// and the focus, aperture and zoom controllers, and wires them to each other;
// a client shows what they do and runs the main thread's work.
//
// Everything here is called on the main thread unless it says otherwise. The
// calls with a default body are the window's own (its layout, its menus) or
// belong to concerns still to come (collimation, UART test): a client
// without a window leaves them as they are.
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/xmodemsender.h"
#include "lens/devicesession.h"

namespace TOVLensController {

class CoreClient {
public:
    using Control = DeviceSessionHost::Control;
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

    // ---- the device connection shown (DeviceSessionHost's display part)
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

    // ---- the library update: what only the window shows
    // The outcome of the window's update, for every result that has a text.
    virtual void ShowUploadError(UploadResult result) { (void)result; }
    // The library box while the adapter is identified after an upload.
    virtual void ShowLibraryText(const std::string& text) { (void)text; }

    // ---- concerns still to come: their window parts
    virtual std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) {
        (void)args;
        (void)new_platform;
        return {};
    }
    virtual void RunChainScan() {}
    // An adapter answers now on the one port that the user's failed search
    // named: the user's search runs again.
    virtual void SearchAgain() {}
    virtual void CancelCollimation() {}
    virtual void UpdateControllerTest(int total, int fails01, int fails23) {
        (void)total;
        (void)fails01;
        (void)fails23;
    }

    // ---- the focus scale and the presets: what only the client knows
    // Distances in metres (true) or feet.
    virtual bool MetricUnits() const { return true; }
    // A focus scale is stored for the lens already: true to replace it. A
    // client that cannot ask keeps the stored one.
    virtual bool ConfirmReplaceStoredScale() { return false; }
    // The focus scale given by file on the command line; none without one.
    virtual const std::optional<QStringList>& SimulatedDistanceStops() const {
        static const std::optional<QStringList> none;
        return none;
    }
};

}  // namespace TOVLensController
