#pragma once
// The lens side of the application: detecting and naming the attached lens,
// the lens poll, and the dispatcher that routes every line the adapter sends
// to the concern that owns it.
//
// The session owns what the lens part of the status panel shows (LensState)
// and tells every change through StateChanged; the window draws it.
//
// Threads. Everything here runs on the application's main thread except the
// device work: a lens detection and the poll tick, each an operation on the
// device runner (the main thread never waits for the adapter). The tick
// changes no state that is shown: what it changes goes through
// LensSessionHost::RunOnUiThread, and StopLensProcessing hands itself over.
// Its events are delivered on the main thread too, but for PollTick and the
// poll's LensReading, which the tick delivers on the runner.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lens/lensevents.h"
#include "lens/lensrules.h"
#include "lens/polltimer.h"
#include "lens/reports.h"

class CommandChannel;
class DeviceRunner;
class OperationContext;

namespace TOVLensController {

// What the lens session needs around it: the engine, its threads and the
// log, the lens list, and the device connection's state. What it tells the
// other concerns goes out as events (Events(), lens/lensevents.h). The core
// implements it.
class LensSessionHost {
public:
    virtual ~LensSessionHost() = default;

    // ---- engine and threads
    virtual CommandChannel& Channel() = 0;
    // Runs `work` holding the engine's command lock (device work only).
    virtual void WithCommandLock(const std::function<void()>& work) = 0;
    virtual bool OnUiThread() = 0;
    // Runs `work` on the window thread and waits for it.
    virtual void RunOnUiThread(const std::function<void()>& work) = 0;
    // Device work of the session's own (a lens detection asked for by a
    // line or a control): where the device's work runs, without waiting for
    // it. By default at once, on the calling thread.
    virtual void RunDeviceWork(const std::string& name, std::function<void()> work) {
        (void)name;
        work();
    }
    // The calling thread is the one device work runs on.
    virtual bool OnDeviceThread() { return false; }
    // Where the poll's ticks run, as operations one at a time with the
    // other device work; none: the poll never ticks.
    virtual DeviceRunner* PollRunner() { return nullptr; }
    // Runs a tick's `work` as device work of the operation `ctx` (its host
    // calls reach the main thread through it).
    virtual void RunPollTick(OperationContext& ctx, const std::function<void()>& work) {
        (void)ctx;
        work();
    }
    virtual void Log(const std::string& text, int level) = 0;
    // The dated line of the debug log, when due. Any thread.
    virtual void TimeOfDayCheck() = 0;
    virtual std::string LensListPath() = 0;

    // ---- device connection
    virtual bool DeviceConnected() = 0;      // any thread
    virtual bool NewLibraryFeatures() = 0;   // any thread
    virtual bool DeviceSearchRunning() = 0;  // window thread
    virtual std::string SerialNumber() = 0;  // window thread
    virtual void DeactivateLibraryFeatures() = 0;
    virtual void ActivateLibraryFeatures() = 0;  // with the configured aperture speed
    // Too many polls went unanswered: the device is lost. Any thread.
    virtual void DeviceLost() = 0;
};

// What the lens part of the status panel shows.
struct LensState {
    // What the lens-type box tells, for a client that decides by it.
    enum class Phase {
        Unknown,        // nothing shown: no detection yet, or the poll stopped
        Communicating,  // a lens answered; its queries run
        NoLens,         // the adapter has no lens
        Named,          // the lens is named (or a choice among several)
        Error,          // the lens answered with errors only
    };
    Phase phase = Phase::Unknown;
    QString lensText;              // the lens-type box
    bool chooserShown = false;     // the chooser and its caption instead of the box
    std::vector<QString> choices;  // the chooser's lens names
    int chosen = -1;               // the chooser's selection
    bool controlsEnabled = false;  // the focus and aperture sections
    bool distanceStopsEnabled = false;
    bool collimationEnabled = false;
    bool manualFocus = false;  // the lens's focus switch is at MF
    // The accessory ports as the last flags report gave them.
    bool portsRead = false;
    FlagsView ports;
    bool operator==(const LensState& o) const {
        return phase == o.phase && lensText == o.lensText && chooserShown == o.chooserShown && choices == o.choices &&
               chosen == o.chosen && controlsEnabled == o.controlsEnabled &&
               distanceStopsEnabled == o.distanceStopsEnabled && collimationEnabled == o.collimationEnabled &&
               manualFocus == o.manualFocus && portsRead == o.portsRead && ports.ra0 == o.ports.ra0 &&
               ports.ra1 == o.ports.ra1 && ports.ra0High == o.ports.ra0High && ports.ra1High == o.ports.ra1High;
    }
};

class LensSession : public QObject {
    Q_OBJECT
public:
    explicit LensSession(LensSessionHost& host);
    ~LensSession();
    LensSession(const LensSession&) = delete;
    LensSession& operator=(const LensSession&) = delete;

    const LensState& State() const { return m_view; }
    // No lens text is shown (a new search).
    void ClearLensText();
    // Collimation is not offered (the device's identification turns it off).
    void DisableCollimation();

    // ---- detection
    // Any thread. Device work (a search) detects at once on its own thread;
    // the main thread has the detection run as device work and returns.
    void DoLensDetect();
    // Names the detected lens from its focal range and widest aperture (the
    // lens list, or a choice among the lenses it cannot tell apart) and
    // enables its controls.
    void NameDetectedLens(const std::string& min, const std::string& max, const std::string& widest);
    void DoLensConnected();
    void DoLensDisconnected();
    void ChooserSelectionChanged(int index);
    void UpdateLensStatus(const std::string& line);
    // A lens is attached, as far as detection and the attach and removal
    // lines tell; any thread.
    bool LensConnected() const { return m_lensConnected; }
    // A new search forgets the lens.
    void ForgetLensConnected() {
        m_lensConnected = false;
        m_adapterLensPresent = false;
    }
    // Whether the adapter has a lens as its own attach and removal lines say
    // the moment the engine delivers them (before the line reaches the
    // dispatcher on the window thread), or as the last lens query found. A
    // detection stops asking a lens that this says is gone. Any thread.
    bool AdapterLensPresent() const { return m_adapterLensPresent; }
    void SetAdapterLensPresent(bool present) { m_adapterLensPresent = present; }

    // ---- poll
    void StartLensProcessing();
    void StopLensProcessing();  // any thread
    void CreateBackgroundTimerForBaud(int baud);
    void CreateLensPollTimer(int rate_adjust);
    void HoldOffBackgroundQueries();
    void RestartBackgroundQueries();
    void RestartBackgroundQueryStopwatch();
    // The poll tick; an operation on the device runner.
    void TimerEventHandler();
    // No tick starts after this (one that runs finishes on the runner);
    // never waits.
    void ReleaseLensPollTimer();

    // ---- dispatcher (main thread)
    // Every concern subscribes here to the report types it owns
    // (lens/reports.h); the session's own come first.
    reports::Router& Reports() { return m_reports; }
    void SpontaneousResponseHandler(const std::string& line);
    // Applies a flags report; false when its value does not parse.
    bool UpdateMiscellaneousFlags(const std::string& line);

    // ---- what the session tells the other concerns (lens/lensevents.h);
    // subscribed before the poll starts
    lensevents::Router& Events() { return m_events; }
    // The adapter is sending a focus-scale list: the poll stands aside and
    // the reports that would disturb the list are not handled. Any thread.
    void SetCollectingStops(bool collecting) { m_collectingStops = collecting; }
    bool CollectingStops() const { return m_collectingStops; }

    // ---- what other concerns read
    const std::string& CurrentLensName() const { return m_currentLensName; }
    const std::string& LensMinZoom() const { return m_lensMinZoom; }
    const std::string& LensMaxZoom() const { return m_lensMaxZoom; }
    const std::vector<LensCandidate>& Candidates() const { return m_candidates; }
    bool LensError() const { return m_lensError; }
    bool DetectingLens() const { return m_detectingLens; }
    std::uint32_t Flags() const { return m_flags; }
    int UartTestTotalizer() const { return m_uartTestTotalizer; }
    bool PollEnabled() const { return m_lensPollEnabled; }
    int MissedPolls() const { return m_missedPolls; }
    int MaxMissedPolls() const { return m_maxNumberOfMissedPolls; }
    int PollIntervalMs() const { return m_pollTimer.Interval(); }
    bool PollArmed() const { return m_pollTimer.Armed(); }
    std::int64_t HoldOffElapsedMs() const { return m_backgroundQueryTimer.ElapsedMs(); }
    // Polls sent so far, for tests and measurements.
    int PollsSent() const { return m_pollsSent; }

signals:
    void StateChanged(const LensState& state);
    // The window's title names the unit and the lens; told every time it is
    // set, since the device connection sets it too.
    void TitleChanged(const QString& title);

private:
    void SetView(const LensState& view);
    void Tell(const lensevents::Event& event) const { m_events.Deliver(event); }
    void SubscribeOwnReports();
    void ApplyFlags(std::uint32_t word);
    void RunDetections();
    // One detection: its queries on the device's thread, its steps' state
    // on the main thread.
    void DetectOnce();
    // The detection's answers shown and the lens named; false when no lens
    // is ready (gone meanwhile, or answering with errors only).
    bool ShowDetectedLens(const std::string& focal, const std::string& status);
    // The lens is ready with its focus range: the poll starts.
    void ShowLensReady(const std::string& status, const std::string& focusRange);
    // Runs `work` on the main thread: here when already there.
    void OnUi(const std::function<void()>& work);
    void ShowNoLens();
    void SetTitleWith(const std::string& what);
    void ShowLensText(const std::string& text, LensState::Phase phase);
    bool CollimationAllowed(int index) const;

    LensSessionHost& m_host;
    LensState m_view;

    // Detection and identity.
    // A detection runs or is queued as device work; another asked for
    // meanwhile runs after it.
    std::atomic<bool> m_detectionRunning{false};
    std::atomic<bool> m_detectAgain{false};
    // Shown to the other concerns: between a detection's start and end.
    std::atomic<bool> m_detectingLens{false};
    bool m_lensError = false;
    bool m_disableLensCombo = false;
    std::string m_currentLensName;
    std::string m_lensMinZoom, m_lensMaxZoom;
    std::vector<LensCandidate> m_candidates;

    // Poll.
    PollTimer m_pollTimer;
    Stopwatch m_backgroundQueryTimer;
    std::atomic<bool> m_lensConnected{false};
    std::atomic<bool> m_adapterLensPresent{false};
    std::atomic<bool> m_lensPollEnabled{false};
    std::atomic<bool> m_inLensPoll{false};
    std::atomic<bool> m_speedUpLensBackgroundQuery{false};
    std::atomic<int> m_missedPolls{0};
    std::atomic<int> m_maxNumberOfMissedPolls{10};
    std::atomic<int> m_pollsSent{0};
    std::atomic<bool> m_collectingStops{false};

    // Dispatcher.
    reports::Router m_reports;
    lensevents::Router m_events;
    std::uint32_t m_flags = 0;
    int m_totalTests = 0, m_uart01Fails = 0, m_uart23Fails = 0;
    int m_uartTestTotalizer = 0;
};

}  // namespace TOVLensController
