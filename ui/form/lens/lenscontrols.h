#pragma once
// The window as the focus, aperture and zoom controllers see it: the
// engine the window has now, and the window's own state and neighbours
// (LensControlHost).
#include "device/commandchannel.h"
#include "lens/devicesession.h"
#include "lens/lenscontrolhost.h"

namespace TOVLensController {

class MainForm;

class MainFormLensControls : public LensControlHost {
public:
    explicit MainFormLensControls(MainForm& form);

    // The engine the window has now.
    CommandChannel& Channel() { return m_link; }

    bool DeviceConnected() const override;
    bool LensError() const override;
    bool DetectingLens() const override;
    void DetectLens() override;
    int LibraryRevision() const override;
    bool NewLibraryFeatures() const override;
    void RestartBackgroundQueryStopwatch() override;
    void HoldOffBackgroundQueries() override;
    void RestartBackgroundQueries() override;
    bool HasSimulatedFocusScale() const override;
    void BuildSimulatedFocusScale() override;
    void UpdateDistanceReadout(int focusValue) override;
    void ShowLargeStatusAperture(const QString& text) override;
    void ShowLargeStatusFocalLength(const QString& text) override;
    void RefreshAperturePresetMark() override;
    void PumpEvents() override;
    void Log(const std::string& line, int level) override;

private:
    MainForm& m_form;
    SerialCommsLink m_link;
};

}  // namespace TOVLensController
