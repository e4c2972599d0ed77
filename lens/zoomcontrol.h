#pragma once
// The zoom section (power-zoom lenses on the newer platform) and the
// focal-length display: each focal-length and aperture reading from
// detection, the poll or the adapter's reports is checked here; one that
// counts becomes the focal length shown and, through ShowLensReading, the
// aperture slider's range and labels (ApertureControl::ShowReading) and the
// distance read-out.
//
// The controller owns what the zoom section and the focal-length boxes show
// (ZoomState) and tells every change through StateChanged.
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>

class ApertureControl;
class FocusControl;
class LensControlHost;

// What the zoom section and the focal-length boxes show.
struct ZoomState {
    int position = 0;
    int maximum = 65535;
    bool allowControl = true;
    bool enabled = false;  // a power zoom whose flags allow driving it
    QString wide = QStringLiteral("Wide");
    QString tele = QStringLiteral("Tele");
    QString focalLength;  // the current focal length; empty: none
    bool operator==(const ZoomState&) const = default;
};

class ZoomControl : public QObject {
    Q_OBJECT
public:
    // Its commands go out through the host's runner.
    explicit ZoomControl(LensControlHost& host);

    const ZoomState& State() const { return m_view; }

    // ---- intents
    // The slider was placed at `position` without a move (nothing is sent).
    void Place(int position);
    // The user moved the slider: the position goes to the adapter when allowed.
    void MoveTo(int position);
    void SetAllowControl(bool allow);
    void SetMaximum(int maximum);

    // Sends the zoom slider's position when allowed.
    void Update();
    // Enables the zoom group for a power zoom (the focal range found by
    // detection) whose flags word allows driving it.
    void HandleEnable(const QString& minZoom, const QString& maxZoom, std::uint32_t flags);
    // No lens: no focal length is shown.
    void ClearFocalLength();

    // Any thread: true when the reading differs from the last one shown, which
    // it then replaces. Identical readings need no display work.
    bool TakeReadings(const QString& aperture, const QString& focal);
    // The next reading is shown even when it repeats the last one.
    void ForgetReadings();
    // Window thread: whether a reading is to be shown. Not with a lens
    // error; a bad one is forgotten and starts a new lens detection.
    bool AcceptReading(const QString& aperture, const QString& focal);
    // Window thread: the focal length of an accepted reading (none: kept).
    void ShowFocalLength(const QString& focal);

signals:
    void StateChanged(const ZoomState& state);

private:
    void SetView(const ZoomState& view);

    LensControlHost& m_host;
    ZoomState m_view;
    std::mutex m_readingsLock;  // the poll's tick compares, the main thread forgets
    QString m_oldApertureReading;
    QString m_oldZoomReading;
};

// Window thread: a lens status reading shown where it belongs: the distance
// read-out at the focus position, the focal length, the aperture's range
// and labels. A reading the zoom controller does not accept shows nothing.
void ShowLensReading(ZoomControl& zoom, ApertureControl& aperture, const FocusControl& focus, LensControlHost& host,
                     const QString& apertureReading, const QString& focal);
