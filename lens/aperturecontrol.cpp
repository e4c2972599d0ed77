/*
 * Keeps the aperture slider's shown state and sends its position to the adapter. A setter changes
 * a copy of m_view and hands it to SetView, which works out the current f-number and emits
 * StateChanged if anything differs. User moves end in Update, which checks connection, lens error,
 * permission and throttle before it queues the command. Reports from the adapter come in through
 * HandleReport, which sets disableUpdate so that the slider's move is not sent back.
 */
#include "lens/aperturecontrol.h"

#include <algorithm>

#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"
#include "lens/aperturerules.h"
#include "lens/lenscontrolhost.h"

namespace {

// Libraries from this revision on send every slider move at once; older ones
// only get the final position on release.
constexpr int kImmediateApertureRevision = 18;

}  // namespace

ApertureControl::ApertureControl(CommandChannel& channel, LensControlHost& host) : m_channel(channel), m_host(host) {}

ApertureControl::~ApertureControl() = default;

void ApertureControl::SetView(const ApertureState& view) {
    ApertureState v = view;
    // The text belongs to the selected position, not to v.position, so Highlight has to set
    // selectedAperture before it calls this.
    v.current = TextOf(v, m_s.selectedAperture);
    if (v == m_view) return;
    m_view = std::move(v);
    emit StateChanged(m_view);
}

// Position, maximum and labels stay, and nothing is emitted here.
void ApertureControl::Reset() {
    m_s = Decisions{};
    m_view.highlighted = -1;
    m_throttle = 0;
}

void ApertureControl::SetMaximum(int maximum) {
    ApertureState v = m_view;
    v.maximum = std::max(0, maximum);
    v.position = std::clamp(v.position, 0, v.maximum);
    SetView(v);
}

void ApertureControl::Update() { Update(false); }

void ApertureControl::Update(bool step) {
    // LensError is asked again below, so a detection that clears the error at once lets this move
    // go on.
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) return;
    if (!m_view.allowControl) return;
    m_host.RestartBackgroundQueryStopwatch();
    // Comes before the throttle check, so a full throttle does not hold the initialisation back.
    if (m_s.needToInitialize) {
        m_s.needToInitialize = false;
        InitializeMotor();
    }
    std::atomic<int>& throttle = m_throttle;
    // From level 0, with no tick between, 60 commands pass (60 x 5 = 300) and the next is dropped.
    // It is not kept for later; the next Update sends the position of that moment.
    if (!ApertureThrottle::MaySend(throttle.load())) return;
    const std::string command = commands::MoveAperture(m_view.position);
    if (m_host.NewLibraryFeatures()) {
        // A slider's newer position replaces one the runner has not written
        // yet; a key's step is the user's one by one.
        m_host.QueueIntent(step ? DeviceRunner::IntentKind::Command : DeviceRunner::IntentKind::AperturePosition,
                           command, true);
    } else {
        // An older library takes the next command only after its answer.
        m_host.RunExchange("aperture move", [channel = &m_channel, command] { channel->Ask(command, 250); });
    }
    // An atomic add, so that a tick draining the level on the timer's thread at the same moment is
    // not lost.
    throttle += ApertureThrottle::kPerCommand;
}

void ApertureControl::InitializeMotor() {
    // The motor drives to its stop and answers when it is there; what comes
    // after it waits on the runner, not here.
    m_host.RunExchange("aperture initialisation",
                       [channel = &m_channel] { channel->Ask(commands::InitializeAperture(), 1000); });
}

// The selected position stays as it was, so `current` still gives the f-number last highlighted.
void ApertureControl::Place(int position) {
    ApertureState v = m_view;
    v.position = std::clamp(position, 0, v.maximum);
    SetView(v);
}

void ApertureControl::MoveTo(int position) {
    Place(position);
    // Set while HandleReport moves the slider: a move that the window passes back during it ends
    // here.
    if (m_s.disableUpdate) return;
    Highlight(m_view.position);
    if (m_host.LibraryRevision() >= kImmediateApertureRevision) Update();
}

void ApertureControl::Released() {
    if (m_host.LibraryRevision() >= kImmediateApertureRevision) return;
    // Overwrites whatever level a long drag left, even 300; the command then raises it to 205.
    m_throttle.store(ApertureThrottle::kAfterRelease);
    Update();
}

void ApertureControl::SetAllowControl(bool allow) {
    if (allow == m_view.allowControl) return;
    ApertureState v = m_view;
    v.allowControl = allow;
    SetView(v);
    if (allow) Update();
}

// Asks neither allowControl nor the throttle. Clearing needToInitialize at the end keeps the next
// Update from driving the motor to its stop a second time.
void ApertureControl::Initialize() {
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) return;
    m_host.RestartBackgroundQueryStopwatch();
    InitializeMotor();
    ApertureState v = m_view;
    v.position = 0;
    SetView(v);
    Highlight(0);
    m_s.needToInitialize = false;
}

// Only the sign of delta counts: +3 moves one position. At either end the position stays but still
// goes to Update.
void ApertureControl::StepBy(int delta) {
    ApertureState v = m_view;
    if (delta < 0 && v.position > 0) --v.position;
    if (delta > 0 && v.position < v.maximum) ++v.position;
    SetView(v);
    Highlight(m_view.position);
    Update(true);
}

void ApertureControl::ShowReading(const ApertureReading& r) {
    // Shown field by field; a field that cannot be read ends the update and
    // what was shown before it stays.
    ApertureState v = m_view;
    if (r.widest) v.widestText = FNumberText(*r.widest);
    if (r.widest && r.steps) {
        v.maximum = std::max(0, *r.steps);
        v.position = std::clamp(v.position, 0, v.maximum);
    }
    if (r.widest && r.steps && r.narrowest) v.narrowestText = FNumberText(*r.narrowest);
    // Stored first, since CreateLabels builds on m_view. With 24 steps the maximum is 24, and a
    // slider at 30 is pulled back to 24.
    SetView(v);
    if (r.widest && r.steps && r.narrowest) {
        CreateLabels(*r.steps, *r.narrowest);
        m_host.RefreshAperturePresetMark();
    }
}

void ApertureControl::CreateLabels(int n, double narrowest) {
    ApertureState v = m_view;
    // A scale of another length starts afresh; one of the same length has its texts replaced in
    // place.
    if (n != v.stops) v.labels.clear();
    v.stops = n;
    v.highlighted = -1;
    if (n > 0) {
        const std::vector<QString> texts = ApertureLabelTexts(n, narrowest);
        if (v.labels.empty()) {
            v.labels = texts;
        } else {
            for (std::size_t i = 0; i < texts.size() && i < v.labels.size(); ++i) v.labels[i] = texts[i];
        }
    }
    SetView(v);
}

void ApertureControl::RemoveLabels() {
    ApertureState v = m_view;
    v.stops = 0;
    v.highlighted = -1;
    v.labels.clear();
    SetView(v);
}

// With 24 stops and their 23 labels, position 24 gives the narrowest text, 0 the widest and 5
// gives labels[4], since the labels begin at position 1.
QString ApertureControl::TextOf(const ApertureState& v, int s) {
    const int n = v.stops;
    if (s == n) return v.narrowestText;
    if (s >= 1 && s < n && s <= static_cast<int>(v.labels.size())) return v.labels[static_cast<std::size_t>(s - 1)];
    if (s == 0) return v.widestText;
    return QString();
}

void ApertureControl::Highlight(int position) {
    m_s.selectedAperture = position;
    ApertureState v = m_view;
    v.highlighted = -1;
    // The end positions have no label: with 23 labels, 0 and 24 highlight none, yet `current`
    // still gets their text.
    if (!v.labels.empty() && position > 0 && position <= static_cast<int>(v.labels.size())) v.highlighted = position;
    SetView(v);
}

void ApertureControl::HandleReport(std::string_view line) {
    if (const std::optional<ApertureReport> report = ParseApertureReport(line)) HandleReport(*report);
}

void ApertureControl::HandleReport(const ApertureReport& r) {
    const ApertureReport* report = &r;
    // Moving the slider here must not send the position back.
    const bool was = m_s.disableUpdate;
    m_s.disableUpdate = true;
    ApertureState v = m_view;
    v.position = std::clamp(report->position, 0, v.maximum);
    SetView(v);
    m_s.disableUpdate = was;
    Highlight(report->position);
    // After a report of an uninitialised motor the next permitted Update initialises it first; a
    // report of an initialised one withdraws a pending request.
    m_s.needToInitialize = !report->initialised;
}
