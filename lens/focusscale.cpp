#include "lens/focusscale.h"

#include "app/settings.h"
#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"

namespace {

// The answer to the read request carries nothing the program needs: the
// stops arrive as lines of their own.
constexpr int kReadRequestTimeoutMs = 100;
// The last stop lines may still be on their way when the list is complete.
constexpr int kFinishIdleTimeoutMs = 3000;
// A scale from a file ends this far beyond its last stop.
constexpr int kFileScaleEndMargin = 50;

}  // namespace

FocusScaleControl::FocusScaleControl(CommandChannel& channel, DeviceRunner& runner, FocusScaleHost& host,
                                     QObject* parent)
    : QObject(parent), m_channel(channel), m_runner(runner), m_host(host) {}

void FocusScaleControl::LearnOrCancel() {
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) {
        // Nothing to ask; a collection still shown ends here.
        if (Gathering()) StopGathering();
        return;
    }
    m_host.HoldOffBackgroundQueries();
    Remove();
    // The collection starts (or ends) before the request goes out: the
    // lines that answer it reach this thread after the request's end, and
    // find the collection as the request left it.
    if (!Gathering())
        StartGathering();
    else
        StopGathering();
    // Sent again while the adapter is reading, the request ends the read.
    // The poll comes back once it is out.
    m_runner.Submit(
        "focus scale read",
        [channel = &m_channel](OperationContext&) {
            channel->AskLine(commands::ReadFocusScale(), kReadRequestTimeoutMs);
        },
        [this](bool) { m_host.RestartBackgroundQueries(); });
}

void FocusScaleControl::StartGathering() {
    m_collector.Start();
    m_gathering = true;
    m_s.gathering = true;
    EmitScale();
}

void FocusScaleControl::StopGathering() {
    m_collector.Stop();
    m_gathering = false;
    m_s.gathering = false;
    EmitScale();
}

void FocusScaleControl::HandleStopLine(std::string_view line) {
    try {
        const DistanceStopCollector::Result r = m_collector.Feed(line);
        if (r.started) {
            // The adapter started a read on its own: the old scale goes.
            Remove();
            m_gathering = true;
            m_s.gathering = true;
            EmitScale();
        }
        switch (r.outcome) {
            case DistanceStopCollector::Outcome::NoFocusScale:
            case DistanceStopCollector::Outcome::SlowModeOnly:
                StopGathering();
                emit Failed(r.outcome == DistanceStopCollector::Outcome::NoFocusScale ? Failure::NoFocusScale
                                                                                      : Failure::SlowModeOnly);
                break;
            case DistanceStopCollector::Outcome::Finished:
                Finish();
                break;
            case DistanceStopCollector::Outcome::Ignored:
            case DistanceStopCollector::Outcome::Collected:
                break;
        }
    } catch (...) {
        // A line that cannot be handled leaves the collection as it was.
    }
}

void FocusScaleControl::Finish() {
    // The last stop lines may still come in while the range is asked for;
    // the collection goes on taking them until it is drawn.
    m_runner.Submit("focus scale range", [this](OperationContext& ctx) {
        m_channel.WaitUntilReceiverIdle(kFinishIdleTimeoutMs);
        const QString focusRange = m_host.ReadFocusRange();
        // Drawn on the main thread; the question whether to replace a stored
        // scale is asked there while this operation waits for the answer.
        ctx.OnClient([this, focusRange] {
            if (DrawFinished(focusRange)) WriteLensParmsToUserDefaults(m_host.CurrentLensName(), m_s.stops);
        });
    });
}

bool FocusScaleControl::DrawFinished(const QString& focusRange) {
    m_host.SetFocusRange(focusRange);
    StopGathering();
    if (!DrawCollected(FocusRangeMaximum(focusRange))) {
        m_host.Log("(Focus scale not drawn: no usable focus range in \"" + focusRange.toStdString() + "\")", 2);
        return false;
    }
    ShowDistanceAt(m_host.LastFocusValue(), m_host.MetricUnits());
    return true;
}

void FocusScaleControl::Abandon() {
    StopGathering();
    m_host.Log("(Focus scale collection ended: the list did not complete)", 2);
}

bool FocusScaleControl::DrawCollected(const std::optional<long long>& fmax) {
    std::vector<DistanceStop> stops = m_collector.Stops();
    if (stops.empty() || !fmax || !ScaleStopsToSlider(stops, *fmax)) return false;
    Draw(std::move(stops));
    return true;
}

void FocusScaleControl::Draw(std::vector<DistanceStop> stops) {
    m_s.metric = m_host.MetricUnits();
    LabelStops(stops, m_s.metric);
    m_s.stops = std::move(stops);
    m_s.drawn = !m_s.stops.empty();
    EmitScale();
}

void FocusScaleControl::BuildFromLines(const QStringList& lines) {
    Remove();
    StartGathering();
    for (const QString& line : lines) {
        if (m_collector.FeedFileLine(line).outcome != DistanceStopCollector::Outcome::Finished) continue;
        const std::vector<DistanceStop>& held = m_collector.Stops();
        const long long fmax = (held.empty() ? 0 : held.back().focusPosition) + kFileScaleEndMargin;
        m_host.SetFocusRange(QStringLiteral("fmax:%1").arg(fmax));
        StopGathering();
        DrawCollected(fmax);
        ShowDistanceAt(m_host.FocusSliderValue(), m_host.MetricUnits());
        return;
    }
    // A file without the end of its list draws nothing, and the display
    // does not stay in the learning state.
    StopGathering();
}

void FocusScaleControl::Remove() {
    m_s.stops.clear();
    m_s.drawn = false;
    EmitScale();
}

bool FocusScaleControl::Load(const QString& lensName) {
    std::vector<DistanceStop> stops;
    if (!ReadLensParmsFromUserDefaults(lensName, stops) || stops.empty()) return false;
    Draw(std::move(stops));
    return true;
}

void FocusScaleControl::SetUnits(bool metric) {
    if (metric == m_s.metric) return;
    m_s.metric = metric;
    RelabelStops(m_s.stops, metric);
    EmitScale();
}

void FocusScaleControl::ShowDistanceAt(int position, bool metric) {
    m_readout.position = position;
    m_readout.distanceCm = DistanceFromPosition(m_s.drawn ? m_s.stops : std::vector<DistanceStop>{}, position);
    m_readout.readout = MakeDistanceReadout(m_readout.distanceCm, metric);
    emit ReadoutChanged(m_readout);
}

float FocusScaleControl::GetDistanceFromEncoderPosition(int position) const {
    return DistanceFromPosition(m_s.drawn ? m_s.stops : std::vector<DistanceStop>{}, position);
}

bool FocusScaleControl::ReadLensParmsFromUserDefaults(const QString& lensName, std::vector<DistanceStop>& stops) {
    if (lensName.isEmpty()) return false;
    QString key = FocusScaleKey(lensName);
    if (!Prefs::Settings::AreLensParmsStored(key)) {
        // Scales kept under the lens's name without its maker.
        key = FocusScaleKey(LensNameWithoutMaker(lensName));
        if (!Prefs::Settings::AreLensParmsStored(key)) return false;
    }
    QString value;
    if (!Prefs::Settings::RetrieveLensParms(key, value)) return false;
    stops = DeserializeFocusScale(value);
    return true;
}

void FocusScaleControl::WriteLensParmsToUserDefaults(const QString& lensName, const std::vector<DistanceStop>& stops) {
    if (lensName.isEmpty()) return;
    const QString key = FocusScaleKey(lensName);
    if (Prefs::Settings::AreLensParmsStored(key) && !m_host.ConfirmReplaceStoredScale()) return;
    Prefs::Settings::StoreLensParms(key, SerializeFocusScale(stops));
    Prefs::Settings::WriteSettings();
}
