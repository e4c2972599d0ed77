/*
 * Joins two interfaces over a single reference to the window, so one object can be given to a
 * controller both as its command channel and as its host. Besides that reference it keeps no
 * state. The calls a controller makes through either base therefore concern the same window.
 */
#pragma once
// The window as the focus, aperture and zoom controllers see it: the
// engine's operations, forwarded to whichever engine the window has now, and
// the window's own state and neighbours (LensControlHost).
#include "device/commandchannel.h"
#include "lens/lenscontrolhost.h"

namespace TOVLensController {

// A declaration is enough because only a reference is stored, so including this header does not
// pull in the window's own.
class MainForm;

class MainFormLensControls : public CommandChannel, public LensControlHost {
public:
    explicit MainFormLensControls(MainForm& form) : m_form(form) {}

    // CommandChannel
    void SendCommand(const std::string& command, int timeout) override;
    void SendCommandWithNoResponse(const std::string& command, bool allow_logging) override;
    std::string SendCommandWithSingleLineResponse(const std::string& command, int timeout) override;
    bool WaitForResponses(const std::vector<std::string>& prefixes, int timeout) override;
    bool InResponses(const std::string& text) override;
    std::vector<std::string> ReturnedLines() override;
    void WaitUntilReceiverIdle(int timeout) override;
    void SleepProcessingEvents(int ms) override;

    // LensControlHost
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
    // The window must outlive this object. A const method can still call the window's non-const
    // members, since constness does not pass through a reference.
    MainForm& m_form;
};

}  // namespace TOVLensController
