#pragma once
// What the focus, aperture and zoom controllers need from around them, as
// the window provides it today: the engine it has now, the connection's and
// the lens session's state, the poll and the distance read-out
// (LensControlHost). The controllers' state reaches the widgets through their
// change signals (MainForm::ShowFocusState and its neighbours).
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
    void RefreshAperturePresetMark() override;
    void PumpEvents() override;
    void Log(const std::string& line, int level) override;

private:
    MainForm& m_form;
    SerialCommsLink m_link;
};

}  // namespace TOVLensController
