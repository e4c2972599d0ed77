#pragma once
// The zoom section (power-zoom lenses on the newer platform) and the lens
// status display: each focal-length and aperture reading from detection, the
// poll or the adapter's reports becomes the focal-length boxes and the
// aperture slider's range and labels.
#include <QString>

#include <cstdint>
#include <mutex>

class ApertureControl;
class FocusControl;
class CommandChannel;
class CustomCheckBox;
class CustomTrackBar;
class LensControlHost;
class QLabel;
class QLineEdit;
class QWidget;

class ZoomControl {
public:
    struct Widgets {
        QWidget* grpZoom = nullptr;
        CustomTrackBar* trkZoom = nullptr;
        QLabel* lblWide = nullptr;
        QLabel* lblTele = nullptr;
        CustomCheckBox* chkAllowZoom = nullptr;
        QLineEdit* txtCurrentZoom = nullptr;
        QLineEdit* txtCurrentZoom2 = nullptr;
        CustomTrackBar* trkAperture = nullptr;
        QLabel* lblMaxAperture = nullptr;
        QLabel* lblMinAperture = nullptr;
    };
    // `focus` gives the position the distance read-out shows.
    ZoomControl(CommandChannel& channel, LensControlHost& host, ApertureControl& aperture, const FocusControl& focus,
                Widgets widgets);

    // Sends the zoom slider's position when allowed.
    void Update();
    void AllowChanged();
    // Enables the zoom group for a power zoom (the focal range found by
    // detection) whose flags word allows driving it.
    void HandleEnable(const QString& minZoom, const QString& maxZoom, std::uint32_t flags);

    // Any thread: true when the reading differs from the last one shown, which
    // it then replaces. Identical readings need no display work.
    bool TakeReadings(const QString& aperture, const QString& focal);
    // The next reading is shown even when it repeats the last one.
    void ForgetReadings();
    // Window thread: shows a reading; a bad one starts a new lens detection.
    void UpdateGUI(const QString& aperture, const QString& focal);

private:
    CommandChannel& m_channel;
    LensControlHost& m_host;
    ApertureControl& m_aperture;
    const FocusControl& m_focus;
    Widgets m_w;
    std::mutex m_readingsLock;  // the poll thread compares, the window thread forgets
    QString m_oldApertureReading;
    QString m_oldZoomReading;
};
