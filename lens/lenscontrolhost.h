#pragma once
// What the focus, aperture and zoom controllers need from the window besides
// the engine (CommandChannel) and their own widgets: the connection's state,
// the poll's hold-off, lens detection, the distance read-out and the large
// status window. MainForm implements it; a controller's test can hand in its
// own.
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

    // Large status window (nothing when it is not open) and the aperture
    // preset's mark on the slider.
    virtual void ShowLargeStatusAperture(const QString& text) = 0;
    virtual void ShowLargeStatusFocalLength(const QString& text) = 0;
    virtual void RefreshAperturePresetMark() = 0;

    // Lets the window's pending events run.
    virtual void PumpEvents() = 0;
    virtual void Log(const std::string& line, int level) = 0;
};
