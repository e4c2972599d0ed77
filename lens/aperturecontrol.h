#pragma once
// The aperture section: the slider in quarter stops from the widest aperture,
// its f-number labels, the throttled aperture commands, "Initialize" and the
// adapter's aperture reports.
//
// The throttle level is shared with the poll, whose ticks drain it from the
// timer's thread; the other state that other concerns also set stays in the
// window, reached through State.
#include <QString>

#include <atomic>
#include <string_view>
#include <vector>

class CommandChannel;
class CustomCheckBox;
class CustomTrackBar;
class LensControlHost;
class QLabel;
class QWidget;

class ApertureControl {
public:
    struct Widgets {
        QWidget* group = nullptr;  // parent of the labels
        CustomTrackBar* trkAperture = nullptr;
        QLabel* lblMaxAperture = nullptr;
        QLabel* lblMinAperture = nullptr;
        CustomCheckBox* chkAllowAperture = nullptr;
    };
    struct State {
        std::atomic<int>* throttle = nullptr;        // see ApertureThrottle
        bool* needToInitialize = nullptr;            // send "in" before the next move
        bool* disableUpdate = nullptr;               // the program moves the slider
        int* lastHighlightedLabel = nullptr;         // -1: none
        int* selectedAperture = nullptr;             // position last highlighted
        bool* lastApertureLabelWasShrunk = nullptr;  // narrowest label stepped aside
    };

    // `scale`: the window's designed-pixel scale.
    ApertureControl(CommandChannel& channel, LensControlHost& host, Widgets widgets, State state, double scale);
    ~ApertureControl();

    // Sends the slider's position when allowed and the throttle has room.
    void Update();
    // The slider's user moves: Scroll, and the release of mouse or key.
    void Scroll();
    void Released();
    void AllowChanged();
    // "Initialize": the motor is initialised and the slider goes to 0.
    void Initialize();
    // Shortcuts: one position towards the widest (-1) or narrowest (+1).
    void StepBy(int delta);

    void CreateLabels(int n, double narrowest);
    void RemoveLabels();
    void Highlight(int position);
    void RestoreMinLabel();
    QString CurrentApertureString() const;
    // "&:" report.
    void HandleReport(std::string_view line);

    const std::vector<QLabel*>& Labels() const { return m_labels; }
    int NumberOfStops() const { return m_oldNumberOfApertureStops; }

private:
    void PlaceLabels();

    CommandChannel& m_channel;
    LensControlHost& m_host;
    Widgets m_w;
    State m_s;
    double m_scale;
    std::vector<QLabel*> m_labels;
    int m_oldNumberOfApertureStops = 0;
};
