#pragma once
// The window as the focus scale and the presets see it (FocusScaleHost,
// PresetHost): the connection, the lens, the focus and aperture sliders and
// the overwrite question.
#include "lens/focusscale.h"
#include "lens/presets.h"

namespace TOVLensController {

class MainForm;

class MainFormFocusScale : public FocusScaleHost, public PresetHost {
public:
    explicit MainFormFocusScale(MainForm& form);

    bool DeviceConnected() const override;
    bool LensError() const override;
    bool DetectingLens() const override;
    void DetectLens() override;
    void HoldOffBackgroundQueries() override;
    void RestartBackgroundQueries() override;
    QString ReadFocusRange() override;
    void SetFocusRange(const QString& focusRange) override;
    int LastFocusValue() const override;
    int FocusSliderValue() const override;
    QString CurrentLensName() const override;
    bool MetricUnits() const override;
    bool ConfirmReplaceStoredScale() override;
    void Log(const std::string& line, int level) override;

    QString SerialNumber() const override;
    int ApertureSliderValue() const override;
    void MoveFocusTo(int position) override;
    void MoveApertureTo(int position) override;

private:
    MainForm& m_form;
};

}  // namespace TOVLensController
