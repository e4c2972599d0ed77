#pragma once
// Large read-out of focus distance, focal length and aperture, readable from a
// distance while the lens is being worked. Closing it only hides it; the main
// window keeps it until shut-down.
#include <QString>
#include <QWidget>

class QLabel;

namespace TOVLensController {

class LargeStatusView : public QWidget {
    Q_OBJECT
public:
    explicit LargeStatusView(QWidget* parent = nullptr);

    void SetFocusDistance(const QString& text);
    void SetFocalLength(const QString& text);
    void SetAperture(const QString& text);

    QLabel* lblFocusDistance = nullptr;
    QLabel* lblFocalLength = nullptr;
    QLabel* lblAperture = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace TOVLensController
