#pragma once
// What the focus, aperture and zoom controllers need from around them besides
// the engine (CommandChannel): the connection's state, the poll's hold-off,
// lens detection and the distance read-out. The window implements it today; a
// controller's test can hand in its own.
#include <QString>

#include <string>

class LensControlHost {
public:
    virtual ~LensControlHost() = default;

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

    // Lets the window's pending events run.
    virtual void PumpEvents() = 0;
    virtual void Log(const std::string& line, int level) = 0;
};
