#include "lens/focuscontrol.h"

#include <algorithm>
#include <memory>

#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"
#include "lens/focusrangeread.h"
#include "lens/focusrules.h"
#include "lens/lenscontrolhost.h"

FocusControl::FocusControl(CommandChannel& channel, LensControlHost& host) : m_channel(channel), m_host(host) {}

void FocusControl::SetView(const FocusState& view) {
    if (view == m_view) return;
    m_view = view;
    emit StateChanged(m_view);
}

void FocusControl::Reset() { m_s = Decisions{}; }

void FocusControl::ForgetRange() {
    m_s.needToLearnStops = true;
    m_s.learnRequested = false;
    m_s.focusRange.clear();
}

void FocusControl::SetRange(int minimum, int maximum) {
    FocusState v = m_view;
    v.minimum = minimum;
    v.maximum = std::max(minimum, maximum);
    v.position = std::clamp(v.position, v.minimum, v.maximum);
    SetView(v);
}

void FocusControl::Place(int position) {
    FocusState v = m_view;
    v.position = std::clamp(position, v.minimum, v.maximum);
    SetView(v);
}

void FocusControl::MoveTo(int position) { MoveTo(position, false); }

void FocusControl::MoveTo(int position, bool step) {
    FocusState v = m_view;
    v.position = std::clamp(position, v.minimum, v.maximum);
    SetView(v);
    Update(step);
}

void FocusControl::SetAllowControl(bool allow) {
    if (allow == m_view.allowControl) return;
    FocusState v = m_view;
    v.allowControl = allow;
    SetView(v);
    if (allow) Update();
}

void FocusControl::SetStepText(const QString& text) { ApplyStepText(text); }

void FocusControl::SendPosition(int value, bool step) {
    // Written by the runner without waiting: a drag produces a stream of
    // these, and the adapter answers a move only with its report once the
    // lens got there. A drag's newer position replaces one the runner has
    // not written yet; a key's step is the user's one by one.
    m_host.QueueIntent(step ? DeviceRunner::IntentKind::Command : DeviceRunner::IntentKind::FocusPosition,
                       FocusCommand(value), false);
}

void FocusControl::Update() { Update(false); }

void FocusControl::Update(bool step) {
    const int value = m_view.position;
    const bool simulated = m_host.HasSimulatedFocusScale();
    // A focus scale from a file shows distances even without an adapter.
    if (simulated) m_host.UpdateDistanceReadout(value);
    if (!m_host.DeviceConnected()) return;
    if (!simulated) m_host.UpdateDistanceReadout(value);

    if (m_view.allowControl && !m_s.disableFocusUpdate) {
        m_host.RestartBackgroundQueryStopwatch();
        // The first move after a lens change starts learning; the moves of
        // the same drag that follow while the adapter learns do not ask for
        // it again (a lens that is learning refuses a second request).
        if (m_s.needToLearnStops && !m_s.learnRequested) {
            m_s.learnRequested = true;
            LearnFocusStops();
        }
        SendPosition(value, step);
    }
    m_s.lastFocusValue = value;
}

void FocusControl::StepSizeManagement() { ApplyStepText(m_view.stepText); }

void FocusControl::ApplyStepText(const QString& text) {
    FocusState v = m_view;
    v.stepText = text;
    ::FineFocusStep r = ComputeFineFocusStep(v.stepText, m_s.focusRange);
    // A corrected text is worked out again, as the box will show it.
    for (int i = 0; r.correctedText && i < 3; ++i) {
        v.stepText = *r.correctedText;
        r = ComputeFineFocusStep(v.stepText, m_s.focusRange);
    }
    if (!r.correctedText) v.fineStep = r.step;
    SetView(v);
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
    m_host.RunExchange("focus range learning",
                       [channel = &m_channel] { channel->Ask(commands::LearnFocusRange(), 0); });
}

void FocusControl::HandleLearnComplete() {
    if (m_s.learnCompletesClaimed > 0) {
        --m_s.learnCompletesClaimed;
        return;
    }
    if (!m_s.doingFocusSync) {
        // The learnt range is read on the runner; the rest follows here once
        // it is back (not when the run ends first).
        auto range = std::make_shared<std::string>();
        m_host.RunExchange(
            "focus range after learning",
            [channel = &m_channel, host = &m_host, range] {
                *range = ReadFocusRangeFromLens(*channel,
                                                [host](const std::string& line, int level) { host->Log(line, level); });
            },
            [this, range](bool finished) {
                if (!finished) return;
                m_s.focusRange = QString::fromStdString(*range);
                StepSizeManagement();
                m_host.RestartBackgroundQueries();
                m_s.needToLearnStops = false;
                m_s.lastFocusValue = -1;
                // The lens goes back to where the user left the slider.
                Update();
            });
    }
    m_s.doingFocusSync = false;
}

void FocusControl::SyncFocus() {
    if (!m_host.DeviceConnected()) return;
    m_s.doingFocusSync = true;
    // The adapter reads the lens's position and reports it; the report moves
    // the slider and its "DONE:LA" ends the sync.
    m_host.RunExchange("focus sync", [channel = &m_channel] {
        channel->AskLine(commands::LearnCurrentFocus(), 1000);
        channel->WaitUntilReceiverIdle(5000);
        channel->SendCommandWithNoResponse(commands::ReportStateAfterSync(), true);
        channel->WaitUntilReceiverIdle(1000);
    });
}

void FocusControl::HandleReport(std::string_view line) {
    if (const std::optional<int> position = commands::ParseFocusReport(line)) HandleReport(*position);
}

void FocusControl::HandleReport(int position) {
    FocusState v = m_view;
    v.position = std::clamp(position, v.minimum, v.maximum);
    // Drawing the report's position is no move of the user's: nothing is
    // sent back while the state goes out. The window repaints the slider in
    // its next frame, merged with the reports that come before it.
    m_s.disableFocusUpdate = true;
    SetView(v);
    m_s.disableFocusUpdate = false;
    m_host.UpdateDistanceReadout(position);
    m_s.lastFocusValue = position;
}

void FocusControl::Shortcut(Move move) {
    const long long step = m_view.fineStep;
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
    MoveTo(StepWithin(m_view.position, delta, m_view.minimum, m_view.maximum), true);
}
