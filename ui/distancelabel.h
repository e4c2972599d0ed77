#pragma once
// TOVDistanceLabel: the label of one focus-scale stop, drawn over the focus
// slider. It takes no clicks, so the slider under it keeps working.
#include <QLabel>

class TOVDistanceLabel : public QLabel {
    Q_OBJECT
public:
    // `index` is the stop's place in the scale (the label's name ends with it).
    TOVDistanceLabel(int index, QWidget* parent);
    // Text and font of a distance ("1.2") or of infinity ("∞"), and the size
    // that fits it: as wide as the text, `height` high.
    void ShowDistance(const QString& text, bool infinity, int height);
};
