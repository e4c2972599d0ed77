#include "lens/focuscontrol.h"

#include <QLineEdit>

#include "device/commandchannel.h"
#include "device/commands.h"
#include "lens/focusrules.h"
#include "lens/lenscontrolhost.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"

FocusControl::FocusControl(CommandChannel& channel, LensControlHost& host, Widgets widgets)
    : m_channel(channel), m_host(host), m_w(widgets) {}

void FocusControl::Reset() { m_s = State{}; }

void FocusControl::ForgetRange() {
    m_s.needToLearnStops = true;
    m_s.focusRange.clear();
}

void FocusControl::SendPosition(int value) {
    const std::string command = FocusCommand(value);
    m_host.Log("Tx>>>:" + command, 5);
    // Sent without waiting: a drag produces a stream of these, and the
    // adapter answers a move only with its report once the lens got there.
    m_channel.SendCommandWithNoResponse(command, false);
}

void FocusControl::Update() {
    const int value = m_w.trkFocus->Value();
    const bool simulated = m_host.HasSimulatedFocusScale();
    // A focus scale from a file shows distances even without an adapter.
    if (simulated) m_host.UpdateDistanceReadout(value);
    if (!m_host.DeviceConnected()) return;
    if (!simulated) m_host.UpdateDistanceReadout(value);

    if (m_w.chkEnableFocus->Checked() && !m_s.disableFocusUpdate) {
        m_host.RestartBackgroundQueryStopwatch();
        // Until the adapter reports the end of learning, every move asks for
        // it again: a move made before it would land on an unlearned range.
        if (m_s.needToLearnStops) LearnFocusStops();
        SendPosition(value);
    }
    m_s.lastFocusValue = value;
}

void FocusControl::StepSizeManagement() {
    const ::FineFocusStep r = ComputeFineFocusStep(m_w.txtFocusStep->text(), m_s.focusRange);
    if (r.correctedText) {
        // The box's change runs this again with the corrected text.
        m_w.txtFocusStep->setText(*r.correctedText);
        return;
    }
    m_s.fineFocusStep = r.step;
    m_w.trkFocus->SetSmallChange(r.step);
}

void FocusControl::GetFocusRange() {
    for (int i = 0; i < 20; ++i) {
        const std::string answer = m_channel.SendCommandWithSingleLineResponse(commands::FocusRangeQuery(), 1000);
        m_s.focusRange = QString::fromStdString(answer);
        if (answer.rfind(commands::kErrorPrefix, 0) == 0 ||
            answer.find(commands::kFocusRangeMarker) != std::string::npos)
            break;
    }
}

void FocusControl::LearnFocusStops() {
    if (m_host.HasSimulatedFocusScale()) {
        m_host.BuildSimulatedFocusScale();
        return;
    }
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) return;
    // The adapter drives the focus through its whole range now; a poll in
    // between would only disturb it.
    m_host.HoldOffBackgroundQueries();
    m_channel.SendCommand(commands::LearnFocusRange(), 0);
}

void FocusControl::HandleLearnComplete() {
    if (!m_s.doingFocusSync) {
        GetFocusRange();
        StepSizeManagement();
        m_host.RestartBackgroundQueries();
        m_s.needToLearnStops = false;
        m_s.lastFocusValue = -1;
        // The lens goes back to where the user left the slider.
        Update();
    }
    m_s.doingFocusSync = false;
}

void FocusControl::SyncFocus() {
    if (!m_host.DeviceConnected()) return;
    m_s.doingFocusSync = true;
    m_channel.SendCommandWithSingleLineResponse(commands::LearnCurrentFocus(), 1000);
    m_channel.WaitUntilReceiverIdle(5000);
    m_channel.SendCommandWithNoResponse(commands::ReportStateAfterSync(), true);
    m_channel.WaitUntilReceiverIdle(1000);
}

void FocusControl::HandleReport(std::string_view line) {
    const std::optional<int> position = commands::ParseFocusReport(line);
    if (!position) return;
    m_s.disableFocusUpdate = true;
    m_w.trkFocus->SetValue(*position);
    m_host.PumpEvents();
    m_s.disableFocusUpdate = false;
    m_host.UpdateDistanceReadout(*position);
    m_s.lastFocusValue = *position;
}

void FocusControl::AllowChanged() {
    if (m_w.chkEnableFocus->Checked()) Update();
}

void FocusControl::Shortcut(Move move) {
    const long long step = m_s.fineFocusStep;
    long long delta = 0;
    switch (move) {
        case Move::InFine:
            delta = -step;
            break;
        case Move::InCoarse:
            delta = -10 * step;
            break;
        case Move::OutFine:
            delta = step;
            break;
        case Move::OutCoarse:
            delta = 10 * step;
            break;
    }
    CustomTrackBar* trk = m_w.trkFocus;
    trk->SetValue(StepWithin(trk->Value(), delta, trk->Minimum(), trk->Maximum()));
    Update();
}
