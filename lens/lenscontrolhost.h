#pragma once
// What the focus, aperture and zoom controllers need from around them besides
// the engine (CommandChannel): the adapter's runner that their commands go
// through, the connection's state, the poll's hold-off, lens detection and
// the distance read-out. The core implements it; a controller's test can
// hand in its own.
#include <QString>

#include <functional>
#include <string>

#include "device/devicerunner.h"

class LensControlHost {
public:
    virtual ~LensControlHost() = default;

    // ---- the adapter's runner: the user's commands go out from there in the
    // order given, and the main thread never waits for the adapter.
    // A command that only has to be written. While work before it holds the
    // wire, a newer absolute position of the same kind replaces one not yet
    // written; a Command is never merged. `log`: the engine logs it as it
    // goes out; without, its "Tx>>>" line is written then (level 5). The
    // poll's hold-off is armed again when it is written.
    virtual void QueueIntent(DeviceRunner::IntentKind kind, const std::string& command, bool log) = 0;
    // An exchange that waits for the adapter's answer: `body` runs on the
    // runner in its turn among the intents; `ended` hears on the main thread
    // whether it ran to its end (false: cancelled by the end of the run).
    virtual void RunExchange(const std::string& name, std::function<void()> body,
                             std::function<void(bool finished)> ended = {}) = 0;

    virtual bool DeviceConnected() const = 0;
    virtual bool LensError() const = 0;
    virtual bool DetectingLens() const = 0;
    // Runs a lens detection (it ends with the lens's state shown).
    virtual void DetectLens() = 0;
    // The library's numerical revision (-1 when unknown) and whether its
    // newer features are on.
    virtual int LibraryRevision() const = 0;
    virtual bool NewLibraryFeatures() const = 0;

    // The poll: hold off for 200 ms after a user command, stop and restart it.
    virtual void RestartBackgroundQueryStopwatch() = 0;
    virtual void HoldOffBackgroundQueries() = 0;
    virtual void RestartBackgroundQueries() = 0;

    // Focus scale: the distance read-out for a focus position, and the focus
    // scale from the file given on the command line instead of the lens.
    virtual bool HasSimulatedFocusScale() const = 0;
    virtual void BuildSimulatedFocusScale() = 0;
    virtual void UpdateDistanceReadout(int focusValue) = 0;

    // The aperture preset's mark on the slider, after the slider's scale changed.
    virtual void RefreshAperturePresetMark() = 0;

    virtual void Log(const std::string& line, int level) = 0;
};
