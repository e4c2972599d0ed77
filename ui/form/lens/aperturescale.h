#pragma once
// The f-number labels under the aperture slider, drawn from the aperture
// controller's state: one label per position 1 .. n-1, the highlighted one
// larger, placed by ApertureLabelGeometry; the narrowest label steps aside
// for its neighbour on a crowded scale.
#include <QString>

#include <vector>

#include "lens/aperturecontrol.h"

class CustomTrackBar;
class QLabel;
class QWidget;

namespace TOVLensController {

class ApertureScale {
public:
    // `group` is the labels' parent; `scale` the window's designed-pixel scale.
    ApertureScale(QWidget* group, CustomTrackBar* slider, QLabel* minLabel, double scale);
    ~ApertureScale();
    ApertureScale(const ApertureScale&) = delete;
    ApertureScale& operator=(const ApertureScale&) = delete;

    // Draws `state`'s labels when they, their highlight or the slider's scale changed.
    void Show(const ApertureState& state);
    const std::vector<QLabel*>& Labels() const { return m_labels; }

private:
    void Place(const ApertureState& state);

    QWidget* m_group;
    CustomTrackBar* m_slider;
    QLabel* m_minLabel;
    double m_scale;
    std::vector<QLabel*> m_labels;
    // What was drawn last.
    bool m_drawn = false;
    int m_stops = 0;
    int m_maximum = -1;
    int m_highlighted = -1;
    std::vector<QString> m_texts;
};

}  // namespace TOVLensController
