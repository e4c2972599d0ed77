#include "lens/lenssession.h"

#include "device/answerwait.h"
#include "device/commandchannel.h"
#include "lens/connectionrules.h"
#include "lens/focusrangeread.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
bool BeginsWith(const std::string& s, std::string_view part) { return s.rfind(part, 0) == 0; }

// Time between two attempts of a lens query while the lens wakes up.
constexpr int kAttemptSpacingMs = 50;
constexpr int kFocalRangeAttempts = 20;
constexpr int kLensStatusAttempts = 10;
constexpr int kLensQueryTimeoutMs = 1000;
// The poll interval after a lens detection.
constexpr int kDetectedPollMs = 100;

// Lens answers are taken only in their own form (device/answerwait.h);
// lines of other forms are logged.
AnswerWaitOptions LensAnswerWaits(LensSessionHost& host) {
    AnswerWaitOptions options;
    options.log = [&host](const std::string& text, int level) { host.Log(text, level); };
    return options;
}

// Asks `command` until `needsRetry` accepts its answer, the attempts are used
// up or the lens goes away. Only an attempt that got no usable answer is
// followed by a pause (with the window's events running) before the next:
// the lens is still waking up. With the lens gone no query goes out and the
// answer is empty.
std::string AskWhileLensWakes(const LensSession& session, LensSessionHost& host, CommandChannel& ch,
                              const std::string& command, commands::AnswerForm form, int attempts,
                              bool (*needsRetry)(std::string_view)) {
    std::string answer;
    int made = 0;
    for (;;) {
        if (!session.AdapterLensPresent()) return answer;
        answer = AskForAnswer(ch, command, form, kLensQueryTimeoutMs, LensAnswerWaits(host)).value_or("");
        ++made;
        if (!needsRetry(answer) || made >= attempts) return answer;
        ch.SleepProcessingEvents(kAttemptSpacingMs);
    }
}

}  // namespace

LensSession::LensSession(LensSessionHost& host)
    : m_host(host), m_pollTimer(host.PollRunner(), "lens poll", [this](OperationContext& ctx) {
          m_host.RunPollTick(ctx, [this] { TimerEventHandler(); });
      }) {
    SubscribeOwnReports();
}

// The runner has ended before the session goes (a tick uses it).
LensSession::~LensSession() { m_pollTimer.Shutdown(); }

// ---------------------------------------------------------------- detection

void LensSession::SetView(const LensState& view) {
    if (view == m_view) return;
    m_view = view;
    emit StateChanged(m_view);
}

void LensSession::SetTitleWith(const std::string& what) {
    emit TitleChanged(Q(std::string(kWindowTitle) + " - ( SN:" + m_host.SerialNumber() + ", " + what));
}

void LensSession::ShowLensText(const std::string& text, LensState::Phase phase) {
    LensState v = m_view;
    v.lensText = Q(text);
    v.phase = phase;
    SetView(v);
}

void LensSession::ClearLensText() { ShowLensText({}, LensState::Phase::Unknown); }

void LensSession::DisableCollimation() {
    LensState v = m_view;
    v.collimationEnabled = false;
    SetView(v);
}

bool LensSession::CollimationAllowed(int index) const {
    return index >= 0 && index < static_cast<int>(m_candidates.size()) && m_candidates[index].allowCollimation;
}

void LensSession::ShowNoLens() {
    ShowLensText("No Lens Present.", LensState::Phase::NoLens);
    SetTitleWith("No Lens )");
    m_adapterLensPresent = false;
    Tell(lensevents::NoLens{});
    m_lensConnected = false;
}

void LensSession::DoLensDetect() {
    const bool onDeviceThread = m_host.OnDeviceThread();
    if (!onDeviceThread && !m_host.OnUiThread()) {
        m_host.RunOnUiThread([this] { DoLensDetect(); });
        return;
    }
    // An attach or removal line can ask for a detection while one runs.
    // Running it beside the first would interleave two sets of lens
    // queries; instead the running detection starts over once it is done.
    bool idle = false;
    if (!m_detectionRunning.compare_exchange_strong(idle, true)) {
        m_detectAgain = true;
        return;
    }
    // Device work that asks for a detection (a search's identification)
    // runs it where it is; anyone else has it run as device work of its own.
    if (onDeviceThread)
        RunDetections();
    else
        m_host.RunDeviceWork("lens detection", [this] { RunDetections(); });
}

void LensSession::RunDetections() {
    for (;;) {
        m_detectAgain = false;
        DetectOnce();
        if (m_detectAgain) continue;
        m_detectionRunning = false;
        // A request that came just before the flag went down is not lost.
        bool idle = false;
        if (!m_detectAgain || !m_detectionRunning.compare_exchange_strong(idle, true)) return;
    }
}

void LensSession::DetectOnce() {
    // The queries run here, on the device's thread; what they change of the
    // session's state and what the other concerns hear of it happens on the
    // main thread, in the order of the steps.
    OnUi([this] { StopLensProcessing(); });
    m_host.DeactivateLibraryFeatures();
    OnUi([this] {
        m_detectingLens = true;
        m_lensError = false;
        Tell(lensevents::DetectionStarted{});
        DisableCollimation();
    });

    // Whatever way the detection ends, reporting is switched on again.
    struct Finish {
        LensSession& s;
        ~Finish() {
            s.m_detectingLens = false;
            s.m_host.ActivateLibraryFeatures();
        }
    } finish{*this};

    CommandChannel& ch = m_host.Channel();
    // Reporting was switched off just before with commands that each answer
    // "OK": one of those can arrive after this query went out, as can a
    // report or noise. Only "0", "1" or an error answer is the answer.
    const std::string present = AskForAnswer(ch, commands::LensPresentQuery(), commands::AnswerForm::LensPresent,
                                             kLensQueryTimeoutMs, LensAnswerWaits(m_host))
                                    .value_or("");
    // The device went away while we asked: its link error has been shown
    // meanwhile (it does not wait for this detection), and nothing of a lens
    // may be shown for a device that is gone.
    if (!m_host.DeviceConnected()) return;
    if (!commands::SaysLensPresent(present)) {
        OnUi([this] { ShowNoLens(); });
        return;
    }

    OnUi([this] {
        SetTitleWith("Detecting Lens )");
        m_adapterLensPresent = true;
        m_lensConnected = true;
        ShowLensText("Communicating With Lens...", LensState::Phase::Communicating);
    });

    // A lens that has just been attached answers "busy" for a while.
    const std::string focal =
        AskWhileLensWakes(*this, m_host, ch, commands::FocalRangeQuery(), commands::AnswerForm::FocalRange,
                          kFocalRangeAttempts, FocalAnswerNeedsRetry);
    const std::string status =
        AskWhileLensWakes(*this, m_host, ch, commands::LensStatusQuery(), commands::AnswerForm::LensStatus,
                          kLensStatusAttempts, StatusAnswerNeedsRetry);

    if (!m_host.DeviceConnected()) return;
    bool ready = false;
    OnUi([&] { ready = ShowDetectedLens(focal, status); });
    if (!ready) return;
    // The focus range of the named lens, read here before reporting is on
    // again; the focus control keeps it when the lens is told ready.
    const std::string range =
        ReadFocusRangeFromLens(ch, [this](const std::string& text, int level) { m_host.Log(text, level); });
    OnUi([&] { ShowLensReady(status, range); });
}

bool LensSession::ShowDetectedLens(const std::string& focal, const std::string& status) {
    const StatusReading reading = SplitStatusLine(status);
    // Removed while we asked. The removal line asks for a detection of its
    // own, but not while a device search runs, so the window must not be
    // left saying that it is talking to the lens.
    if (!m_adapterLensPresent) {
        ShowNoLens();
        return false;
    }

    if (Contains(status, commands::kErrorPrefix) && Contains(focal, commands::kErrorPrefix)) {
        m_lensError = true;
        ShowLensText("There is a problem communicating with the lens: " + commands::ErrorAnswer(GetErrorCode(status)),
                     LensState::Phase::Error);
        return false;
    }

    Tell(lensevents::LensAnswered{});
    {
        LensState v = m_view;
        v.distanceStopsEnabled = true;
        SetView(v);
    }
    std::string min, max, widest;
    if (!BeginsWith(focal, commands::kErrorPrefix)) {
        const FocalRangeReading range = SplitFocalRange(focal);
        m_lensMinZoom = min = range.wide;
        m_lensMaxZoom = max = range.tele;
    }
    if (!BeginsWith(reading.aperture, commands::kErrorPrefix)) widest = commands::WidestApertureField(reading.aperture);
    NameDetectedLens(min, max, widest);
    return true;
}

void LensSession::ShowLensReady(const std::string& status, const std::string& focusRange) {
    const StatusReading reading = SplitStatusLine(status);
    Tell(lensevents::LensReady{reading.aperture, reading.focal, focusRange});
    SetTitleWith(m_currentLensName + ")");

    // A detected lens is polled every 100 ms; the rate of the connection's
    // baud rate comes back with the next search or configuration change.
    m_pollTimer.SetInterval(kDetectedPollMs);
    m_pollTimer.SetRearm(true);
    m_speedUpLensBackgroundQuery = true;
    StartLensProcessing();
    m_pollTimer.StartAfter(kDetectedPollMs);
}

void LensSession::OnUi(const std::function<void()>& work) {
    if (m_host.OnUiThread())
        work();
    else
        m_host.RunOnUiThread(work);
}

void LensSession::NameDetectedLens(const std::string& min, const std::string& max, const std::string& widest) {
    const LensLookup lookup = MakeLensLookup(min, max, widest);
    LensState v = m_view;
    v.controlsEnabled = true;
    SetView(v);

    m_disableLensCombo = true;
    const auto lines = ReadLensListLines(m_host.LensListPath());
    m_candidates = DetectLensType(lookup.min, lookup.max, lookup.aperture, lines ? *lines : std::vector<std::string>{});

    v = m_view;
    v.phase = LensState::Phase::Named;
    if (m_candidates.size() >= 2) {
        // The user picks among the lenses the list cannot tell apart; the
        // first one stands until then.
        v.choices.clear();
        for (const LensCandidate& c : m_candidates) v.choices.push_back(Q(c.name));
        v.chosen = 0;
        v.lensText = v.choices.front();
        v.collimationEnabled = CollimationAllowed(0);
        v.chooserShown = true;
        m_currentLensName = m_candidates.front().name;
    } else if (m_candidates.size() == 1) {
        v.lensText = Q(m_candidates[0].name);
        v.chooserShown = false;
        v.collimationEnabled = m_candidates[0].allowCollimation;
        m_currentLensName = m_candidates[0].name;
    } else {
        // A lens the list does not know is named by what it reports; the
        // name is also the key of its stored focus scale and presets.
        m_currentLensName = ComposedLensDescription(lookup);
        v.lensText = Q(m_currentLensName);
        v.chooserShown = false;
        v.collimationEnabled = false;
    }
    SetView(v);

    Tell(lensevents::LensNamed{m_currentLensName});
    m_disableLensCombo = false;
}

void LensSession::ChooserSelectionChanged(int index) {
    LensState v = m_view;
    const bool known = index >= 0 && index < static_cast<int>(v.choices.size());
    const std::string chosen = known ? v.choices[static_cast<std::size_t>(index)].toStdString() : std::string();
    v.chosen = index;
    v.lensText = Q(chosen);
    v.phase = LensState::Phase::Named;
    v.collimationEnabled = CollimationAllowed(index);
    SetView(v);
    Tell(lensevents::ChooserMoved{});
    // While detection fills the chooser, it decides the name itself.
    if (m_disableLensCombo) return;
    if (chosen != m_currentLensName) {
        m_currentLensName = chosen;
        Tell(lensevents::LensChosen{m_currentLensName});
    }
    SetTitleWith(m_currentLensName + ")");
}

void LensSession::DoLensConnected() {
    if (m_host.DeviceSearchRunning()) return;
    try {
        DoLensDetect();
    } catch (...) {}
}

void LensSession::DoLensDisconnected() {
    Tell(lensevents::LensRemoved{});
    if (m_host.DeviceSearchRunning()) return;
    try {
        DoLensDetect();
    } catch (...) {}
}

void LensSession::UpdateLensStatus(const std::string& line) {
    if (!Contains(line, commands::kMillimetres)) return;
    const StatusReading r = SplitStatusLine(line);
    Tell(lensevents::LensReading{r.aperture, r.focal});
}

// --------------------------------------------------------------------- poll

void LensSession::StartLensProcessing() {
    m_missedPolls = 0;
    m_lensPollEnabled = true;
    m_pollTimer.Start();
    m_backgroundQueryTimer.Start();
}

void LensSession::StopLensProcessing() {
    if (!m_host.OnUiThread()) {
        m_host.RunOnUiThread([this] { StopLensProcessing(); });
        return;
    }
    m_lensPollEnabled = false;
    m_backgroundQueryTimer.Reset();
    Tell(lensevents::PollStopped{});
    LensState v = m_view;
    v.chooserShown = false;
    v.lensText.clear();
    v.phase = LensState::Phase::Unknown;
    v.controlsEnabled = false;
    v.distanceStopsEnabled = false;
    SetView(v);
    m_pollTimer.StopAndDisableRearm();
    m_backgroundQueryTimer.Stop();
}

void LensSession::CreateBackgroundTimerForBaud(int baud) {
    const PollRate rate = PollRateForBaud(baud, m_host.NewLibraryFeatures());
    m_maxNumberOfMissedPolls = rate.maxMissedPolls;
    CreateLensPollTimer(rate.factor);
    m_host.Log("(Lens poll every " + std::to_string(rate.IntervalMs()) + " ms at baud " + std::to_string(baud) + ")",
               3);
}

void LensSession::CreateLensPollTimer(int rate_adjust) { m_pollTimer.SetInterval(rate_adjust * 100); }

void LensSession::HoldOffBackgroundQueries() {
    m_speedUpLensBackgroundQuery = false;
    m_lensPollEnabled = false;
    m_backgroundQueryTimer.Reset();
    m_pollTimer.StopAndDisableRearm();
}

void LensSession::RestartBackgroundQueries() {
    m_pollTimer.SetRearm(true);
    m_backgroundQueryTimer.Start();
    m_pollTimer.Start();
    m_lensPollEnabled = true;
}

void LensSession::RestartBackgroundQueryStopwatch() {
    // A user command also ends the quick first poll after a detection:
    // otherwise a drag begun right after it would have polls in between.
    m_speedUpLensBackgroundQuery = false;
    m_backgroundQueryTimer.Restart();
}

void LensSession::TimerEventHandler() {
    m_host.TimeOfDayCheck();
    if (!m_lensPollEnabled || !m_host.DeviceConnected()) return;
    bool idle = false;
    if (!m_inLensPoll.compare_exchange_strong(idle, true)) return;

    const bool holdOffOver = m_backgroundQueryTimer.ElapsedMs() >= kPollHoldOffMs;
    if (holdOffOver || m_speedUpLensBackgroundQuery) {
        if (holdOffOver) m_speedUpLensBackgroundQuery = false;
        if (!m_collectingStops) {
            const bool newer = m_host.NewLibraryFeatures();
            std::string answer;
            bool sent = false;
            // The user's commands restart the stopwatch before they take the
            // command lock: deciding under that lock means a poll never
            // follows a user command by less than the hold-off.
            m_host.WithCommandLock([&] {
                if (m_backgroundQueryTimer.ElapsedMs() < kPollHoldOffMs && !m_speedUpLensBackgroundQuery) return;
                // A line of another form (a report, a late answer, noise)
                // says nothing of the lens and is not a poll's answer.
                answer = AskForAnswer(m_host.Channel(), newer ? commands::KeepAlive() : commands::LensStatusQuery(),
                                      newer ? commands::AnswerForm::LensPresent : commands::AnswerForm::LensStatus,
                                      kPollResponseMs, LensAnswerWaits(m_host))
                             .value_or("");
                sent = true;
                ++m_pollsSent;
            });
            if (sent && !answer.empty()) {
                // Told here, on the runner: the reading is compared with the
                // last one shown before it costs the main thread anything.
                if (!newer) UpdateLensStatus(answer);
                m_missedPolls = 0;
            } else if (sent && ++m_missedPolls > m_maxNumberOfMissedPolls) {
                StopLensProcessing();
                m_host.DeviceLost();
            }
        } else if (++m_missedPolls > kMaxGatheringTicks) {
            // A focus-scale collection that never finished is given up.
            m_missedPolls = 0;
            m_host.RunOnUiThread([this] { Tell(lensevents::StopListOverdue{}); });
        }
    }
    Tell(lensevents::PollTick{});
    m_pollTimer.RearmIfEnabled();
    m_inLensPoll = false;
}

void LensSession::ReleaseLensPollTimer() { m_pollTimer.Shutdown(); }

// --------------------------------------------------------------- dispatcher

void LensSession::SpontaneousResponseHandler(const std::string& line) {
    for (const ReportForm form : ReportFormsOf(line, false)) {
        // Checked form by form: the stop lines themselves end a collection.
        if (StopsWhileGathering(form) && m_collectingStops) return;
        const std::string logText = ReportLogText(form, line);
        if (!logText.empty()) m_host.Log(logText, 3);
        if (const std::optional<reports::Report> report = reports::ReportOf(form, line)) m_reports.Deliver(*report);
    }
}

void LensSession::SubscribeOwnReports() {
    m_reports.Subscribe<reports::LensRemoved>([this](const reports::LensRemoved&) {
        m_lensConnected = false;
        DoLensDisconnected();
    });
    m_reports.Subscribe<reports::LensAttached>([this](const reports::LensAttached&) {
        m_lensConnected = true;
        DoLensConnected();
    });
    m_reports.Subscribe<reports::UartTest>([this](const reports::UartTest& c) {
        if (c.total) m_totalTests = *c.total;
        if (c.fails01) m_uart01Fails = *c.fails01;
        if (c.fails23) m_uart23Fails = *c.fails23;
        if (c.total && c.fails01 && c.fails23)
            Tell(lensevents::UartTestCounts{m_uartTestTotalizer + m_totalTests, m_uart01Fails, m_uart23Fails});
    });
    m_reports.Subscribe<reports::UartRoll>(
        [this](const reports::UartRoll&) { m_uartTestTotalizer += kUartRollIncrement; });
    m_reports.Subscribe<reports::Flags>([this](const reports::Flags& f) { ApplyFlags(f.word); });
    m_reports.Subscribe<reports::LensStatus>([this](const reports::LensStatus& s) {
        m_missedPolls = 0;
        UpdateLensStatus(s.line);
    });
}

bool LensSession::UpdateMiscellaneousFlags(const std::string& line) {
    const auto word = commands::ParseFlagsReport(line);
    if (!word) return false;
    ApplyFlags(*word);
    return true;
}

void LensSession::ApplyFlags(std::uint32_t word) {
    m_flags = word;
    const FlagsView flags = DecodeFlags(word);
    LensState v = m_view;
    v.portsRead = true;
    v.ports = flags;
    v.manualFocus = flags.manualFocus && !m_lensError;
    SetView(v);
    if (v.manualFocus) Tell(lensevents::ManualFocus{});
}

}  // namespace TOVLensController
