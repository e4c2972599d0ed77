// The focus, aperture and zoom controllers without a window, with a
// recording command channel and a stand-in for what is around them: which
// commands an intent sends, in which order, what the adapter's reports do to
// the state, and that a report never echoes a command.
#include <QtTest>

#include <algorithm>
#include <map>

#include "device/commandchannel.h"
#include "device/devicerunner.h"
#include "lens/aperturecontrol.h"
#include "lens/aperturerules.h"
#include "lens/focuscontrol.h"
#include "lens/focusrangeread.h"
#include "lens/focusrules.h"
#include "lens/lenscontrolhost.h"
#include "lens/zoomcontrol.h"
#include "tests/support/lenscontroltestaccess.h"

namespace {

// Records every command; answers the ones it has an answer for.
class RecordingChannel : public CommandChannel {
public:
    std::vector<std::string> sent;
    std::map<std::string, std::string> answers;

    Answer Ask(const std::string& command, int) override {
        sent.push_back(command);
        const auto it = answers.find(command);
        if (it == answers.end()) return {};
        return {AnswerStatus::Answered, {it->second}};
    }
    void SendCommandWithNoResponse(const std::string& command, bool) override { sent.push_back(command); }
    Answer AskLine(const std::string& command, int timeout) override { return Ask(command, timeout); }
    Answer WaitFor(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::vector<std::string>&, int) override { return {}; }
    void WaitUntilReceiverIdle(int) override {}
    void SleepProcessingEvents(int) override {}

    QStringList Sent() const {
        QStringList l;
        for (const auto& s : sent) l << QString::fromStdString(s);
        return l;
    }
};

class WindowStandIn : public LensControlHost {
public:
    bool connected = true;
    bool lensError = false;
    int revision = 18;
    bool newFeatures = true;
    bool simulatedScale = false;
    int simulatedScaleBuilt = 0;
    int detections = 0;
    int holdOffs = 0;
    int restarts = 0;
    int stopwatchRestarts = 0;
    int lastReadout = -2;
    // The runner as an idle one: each command is written at once, each
    // exchange runs to its end. Kept: what was queued, with its kind, and
    // the exchanges by name.
    CommandChannel* channel = nullptr;
    std::vector<DeviceRunner::IntentKind> intentKinds;
    QStringList exchanges;

    bool DeviceConnected() const override { return connected; }
    bool LensError() const override { return lensError; }
    bool DetectingLens() const override { return false; }
    void DetectLens() override { ++detections; }
    int LibraryRevision() const override { return revision; }
    bool NewLibraryFeatures() const override { return newFeatures; }
    void RestartBackgroundQueryStopwatch() override { ++stopwatchRestarts; }
    void HoldOffBackgroundQueries() override { ++holdOffs; }
    void RestartBackgroundQueries() override { ++restarts; }
    bool HasSimulatedFocusScale() const override { return simulatedScale; }
    void BuildSimulatedFocusScale() override { ++simulatedScaleBuilt; }
    void UpdateDistanceReadout(int focusValue) override { lastReadout = focusValue; }
    void RefreshAperturePresetMark() override {}
    void QueueIntent(DeviceRunner::IntentKind kind, const std::string& command, bool log) override {
        intentKinds.push_back(kind);
        channel->SendCommandWithNoResponse(command, log);
    }
    void RunExchange(const std::string& name, std::function<void()> body, std::function<void(bool)> ended) override {
        exchanges << QString::fromStdString(name);
        body();
        if (ended) ended(true);
    }
    void Log(const std::string&, int) override {}
};

// Every command queued so far was of `kind` (and there was one).
bool AllQueuedAs(const WindowStandIn& host, DeviceRunner::IntentKind kind) {
    return !host.intentKinds.empty() &&
           std::all_of(host.intentKinds.begin(), host.intentKinds.end(), [kind](auto k) { return k == kind; });
}

// The three controllers, wired as the core wires them.
struct Sections {
    RecordingChannel channel;
    WindowStandIn host;

    FocusControl focus{channel, host};
    ApertureControl aperture{channel, host};
    ZoomControl zoom{host};

    // The controllers' decisions, as the tests look at and arrange them.
    int& lastFocusValue = LensControlTestAccess::Decisions(focus).lastFocusValue;
    QString& focusRange = LensControlTestAccess::Decisions(focus).focusRange;
    bool& needToLearnStops = LensControlTestAccess::Decisions(focus).needToLearnStops;
    bool& disableFocusUpdate = LensControlTestAccess::Decisions(focus).disableFocusUpdate;
    bool& doingFocusSync = LensControlTestAccess::Decisions(focus).doingFocusSync;
    std::atomic<int>& throttle = LensControlTestAccess::Throttle(aperture);
    bool& needToInitialize = LensControlTestAccess::Decisions(aperture).needToInitialize;
    bool& disableApertureUpdate = LensControlTestAccess::Decisions(aperture).disableUpdate;
    int& selectedAperture = LensControlTestAccess::Decisions(aperture).selectedAperture;

    // Every state the controllers told, in order.
    std::vector<FocusState> focusStates;
    std::vector<ApertureState> apertureStates;
    std::vector<ZoomState> zoomStates;

    Sections() {
        host.channel = &channel;
        QObject::connect(&focus, &FocusControl::StateChanged,
                         [this](const FocusState& st) { focusStates.push_back(st); });
        QObject::connect(&aperture, &ApertureControl::StateChanged,
                         [this](const ApertureState& st) { apertureStates.push_back(st); });
        QObject::connect(&zoom, &ZoomControl::StateChanged, [this](const ZoomState& st) { zoomStates.push_back(st); });
    }
};

}  // namespace

class TestLensControls : public QObject {
    Q_OBJECT
private slots:
    void focusMoveLearnsOncePerLens();
    void learnCompleteReadsRangeAndReturnsLens();
    void syncFocusEndsWithoutReturningLens();
    void claimedLearnCompleteIsLeftAlone();
    void allowControlFocus();
    void simulatedFocusScale();
    void focusReportMovesStateWithoutEcho();
    void stepTextClampsAndScales();
    void focusShortcutsStayInRange();
    void apertureReports_data();
    void apertureReports();
    void apertureThrottleAndRelease_data();
    void apertureThrottleAndRelease();
    void apertureNeedsConnectionAndNoLensError();
    void apertureShortcutsAndInitialize();
    void labelsAndCurrentFNumber();
    void lensStatusShownOnceAndBadReadingsDetectAgain();
    void zoomCommandAndGroup();
};

void TestLensControls::focusMoveLearnsOncePerLens() {
    Sections s;
    s.focus.MoveTo(0x1234);
    QCOMPARE(s.channel.Sent(), (QStringList{"la", "eh1234,4"}));
    // Learning waits for its answer on the runner; a drag's positions are
    // queued as positions, so that a newer one replaces an unwritten one.
    QCOMPARE(s.host.exchanges, QStringList{"focus range learning"});
    QVERIFY(AllQueuedAs(s.host, DeviceRunner::IntentKind::FocusPosition));
    QCOMPARE(s.host.holdOffs, 1);
    QCOMPARE(s.lastFocusValue, 0x1234);
    // The moves that follow while the adapter learns (the rest of a drag)
    // do not ask again: a learning lens refuses the request.
    s.focus.MoveTo(0);
    s.focus.MoveTo(0x10);
    QCOMPARE(s.channel.Sent().mid(2), (QStringList{"eh0000,0", FocusCommand(0x10).c_str()}));
    QVERIFY(s.host.stopwatchRestarts >= 2);
    // Another lens (or the same one back) is learned again, once.
    s.focus.ForgetRange();
    s.focus.MoveTo(0x20);
    s.focus.MoveTo(0x30);
    QCOMPARE(s.channel.Sent().mid(4), (QStringList{"la", FocusCommand(0x20).c_str(), FocusCommand(0x30).c_str()}));
}

void TestLensControls::learnCompleteReadsRangeAndReturnsLens() {
    Sections s;
    s.channel.answers["\rfp"] = "fmin:100 fmax:8292 current:50";
    s.focus.Place(16383);
    s.focus.HandleLearnComplete();
    QCOMPARE(s.channel.Sent(), (QStringList{"\rfp", "eh3fff,c"}));
    QCOMPARE(s.focusRange, QStringLiteral("fmin:100 fmax:8292 current:50"));
    QCOMPARE(s.focus.State().fineStep, 2);
    QVERIFY(!s.needToLearnStops);
    QCOMPARE(s.host.restarts, 1);
    QCOMPARE(s.lastFocusValue, 16383);
    QCOMPARE(s.host.exchanges, QStringList{"focus range after learning"});  // its waits are the runner's
    // A silent adapter is asked 20 times; an answer of the range's form ends it.
    Sections quiet;
    QCOMPARE(ReadFocusRangeFromLens(quiet.channel, {}), std::string());
    QCOMPARE(quiet.channel.sent.size(), std::size_t(20));
    quiet.channel.answers["\rfp"] = "ERR21";
    quiet.channel.sent.clear();
    QCOMPARE(ReadFocusRangeFromLens(quiet.channel, {}), std::string("ERR21"));
    QCOMPARE(quiet.channel.sent.size(), std::size_t(1));
}

void TestLensControls::syncFocusEndsWithoutReturningLens() {
    Sections s;
    s.focus.SyncFocus();
    QCOMPARE(s.channel.Sent(), (QStringList{"la3", "gs"}));
    QCOMPARE(s.host.exchanges, QStringList{"focus sync"});  // its waits are the runner's
    QVERIFY(s.doingFocusSync);
    s.channel.sent.clear();
    s.focus.HandleLearnComplete();
    QVERIFY(s.channel.sent.empty());
    QVERIFY(!s.doingFocusSync);
    QVERIFY(s.needToLearnStops);
    // Without an adapter there is nothing to synchronise with.
    Sections off;
    off.host.connected = false;
    off.focus.SyncFocus();
    QVERIFY(off.channel.sent.empty());
    QVERIFY(!off.doingFocusSync);
}

void TestLensControls::claimedLearnCompleteIsLeftAlone() {
    // A report's learn: its "DONE:LA" may be handed over late, even after the
    // report's exchange; it must send nothing, and only that one is skipped.
    Sections s;
    s.channel.answers["\rfp"] = "fmin:100 fmax:8292 current:50";
    s.focus.ClaimLearnComplete();
    s.focus.ClaimLearnComplete();
    s.focus.ReleaseLearnComplete();  // the second learn had no "DONE"
    s.focus.HandleLearnComplete();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.host.restarts, 0);
    s.focus.HandleLearnComplete();
    QCOMPARE(s.channel.Sent().front(), QStringLiteral("\rfp"));
    QCOMPARE(s.host.restarts, 1);
    s.focus.ReleaseLearnComplete();  // nothing claimed: no effect
    s.channel.sent.clear();
    s.focus.HandleLearnComplete();
    QVERIFY(!s.channel.sent.empty());
}

void TestLensControls::allowControlFocus() {
    Sections s;
    s.needToLearnStops = false;
    s.focus.SetAllowControl(false);
    s.focus.MoveTo(5000);
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.lastFocusValue, 5000);  // follows the slider all the same
    // Allowing sends the current position at once.
    s.focus.SetAllowControl(true);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh1388,2"}));
    // Without an adapter nothing is sent and nothing remembered.
    s.host.connected = false;
    s.channel.sent.clear();
    s.focus.MoveTo(6000);
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.lastFocusValue, 5000);
}

void TestLensControls::simulatedFocusScale() {
    // A focus scale from a file shows distances with no adapter at all.
    Sections s;
    s.host.simulatedScale = true;
    s.host.connected = false;
    s.focus.MoveTo(700);
    QCOMPARE(s.host.lastReadout, 700);
    QVERIFY(s.channel.sent.empty());
    // Learning builds the scale from the file instead of asking the lens.
    s.host.connected = true;
    s.focus.MoveTo(800);
    QCOMPARE(s.host.simulatedScaleBuilt, 1);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh0320,1"}));
    QCOMPARE(s.host.holdOffs, 0);
}

void TestLensControls::focusReportMovesStateWithoutEcho() {
    Sections s;
    s.needToLearnStops = false;
    // A move the window makes while it shows the report is not sent.
    QObject::connect(&s.focus, &FocusControl::StateChanged, [&s](const FocusState& st) {
        if (st.position == 0x800) s.focus.MoveTo(st.position);
    });
    s.focus.HandleReport("%:0800");
    QCOMPARE(s.focus.State().position, 0x800);
    QCOMPARE(s.focusStates.size(), std::size_t(1));
    QCOMPARE(s.lastFocusValue, 0x800);
    QCOMPARE(s.host.lastReadout, 0x800);
    QVERIFY(!s.disableFocusUpdate);
    QVERIFY(s.channel.sent.empty());
    // A value that does not parse changes nothing.
    s.focus.HandleReport("%:zz");
    QCOMPARE(s.focus.State().position, 0x800);
    QCOMPARE(s.lastFocusValue, 0x800);
    QCOMPARE(s.focusStates.size(), std::size_t(1));
    // Out of the slider's range: the slider stops at its end.
    s.focus.HandleReport("%:4100");
    QCOMPARE(s.focus.State().position, 16383);
    QVERIFY(s.channel.sent.empty());
}

void TestLensControls::stepTextClampsAndScales() {
    Sections s;
    s.focusRange = QStringLiteral("fmin:100 fmax:8292");
    s.focus.SetStepText(QStringLiteral("250"));
    QCOMPARE(s.focus.State().stepText, QStringLiteral("200"));
    QCOMPARE(s.focus.State().fineStep, 400);  // 16383 / 8192 x 200, computed for 200
    s.focus.SetStepText(QStringLiteral("-1"));
    QCOMPARE(s.focus.State().stepText, QStringLiteral("1"));
    QCOMPARE(s.focus.State().fineStep, 2);
    // The window sees the corrected text, never the refused one.
    for (const FocusState& st : s.focusStates) QVERIFY(st.stepText != QStringLiteral("-1"));
}

void TestLensControls::focusShortcutsStayInRange() {
    Sections s;
    s.needToLearnStops = false;
    s.focus.SetStepText(QStringLiteral("5"));
    QCOMPARE(s.focus.State().fineStep, 5);  // no range known: one unit per count
    s.focus.Place(3);
    s.focus.Shortcut(FocusControl::Move::InFine);
    QCOMPARE(s.focus.State().position, 0);
    s.focus.Shortcut(FocusControl::Move::OutCoarse);
    QCOMPARE(s.focus.State().position, 50);
    s.focus.Place(16380);
    s.focus.Shortcut(FocusControl::Move::OutFine);
    QCOMPARE(s.focus.State().position, 16383);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh0000,0", "eh0032,1", "eh3fff,c"}));
    // A key's step is never merged into the next one.
    QVERIFY(AllQueuedAs(s.host, DeviceRunner::IntentKind::Command));
}

void TestLensControls::apertureReports_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("slider");
    QTest::addColumn<bool>("needInit");
    QTest::newRow("48 eighths") << "&:30" << 24 << false;
    QTest::newRow("not initialised") << "&:?" << 0 << true;
    QTest::newRow("garbage changes nothing") << "&:zz" << 5 << false;
}

void TestLensControls::apertureReports() {
    QFETCH(QString, line);
    QFETCH(int, slider);
    QFETCH(bool, needInit);
    Sections s;
    s.aperture.SetMaximum(28);
    s.aperture.CreateLabels(28, 32.0);
    s.aperture.Place(5);
    s.needToInitialize = false;
    s.aperture.HandleReport(line.toStdString());
    QCOMPARE(s.aperture.State().position, slider);
    QCOMPARE(s.needToInitialize, needInit);
    QVERIFY(!s.disableApertureUpdate);
    QVERIFY(s.channel.sent.empty());
    if (line != QLatin1String("&:zz")) QCOMPARE(s.selectedAperture, slider);
    // After "not initialised" the next move initialises first.
    s.aperture.Update();
    QCOMPARE(s.channel.Sent().first(), needInit ? QStringLiteral("in") : QStringLiteral("ma%1").arg(slider));
}

void TestLensControls::apertureThrottleAndRelease_data() {
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("sentByScroll");
    QTest::addColumn<int>("sentByRelease");
    QTest::newRow("revision 18: every scroll, nothing on release") << 18 << 60 << 0;
    QTest::newRow("revision 17: release only") << 17 << 0 << 1;
}

void TestLensControls::apertureThrottleAndRelease() {
    QFETCH(int, revision);
    QFETCH(int, sentByScroll);
    QFETCH(int, sentByRelease);
    Sections s;
    s.host.revision = revision;
    s.host.newFeatures = revision >= 18;
    s.needToInitialize = false;
    s.aperture.SetMaximum(20);
    for (int i = 0; i < 100; ++i) s.aperture.MoveTo(i % 20);
    QCOMPARE(int(s.channel.sent.size()), sentByScroll);
    s.channel.sent.clear();
    s.aperture.Released();
    QCOMPARE(int(s.channel.sent.size()), sentByRelease);
    if (revision < 18) {
        // The final position goes out whatever the throttle said.
        QCOMPARE(s.throttle.load(), 205);
        QCOMPARE(s.channel.Sent(), (QStringList{"ma19"}));
        // An older library's move waits for its answer, on the runner.
        QCOMPARE(s.host.exchanges, QStringList{"aperture move"});
    } else {
        QCOMPARE(s.throttle.load(), 300);
        QVERIFY(AllQueuedAs(s.host, DeviceRunner::IntentKind::AperturePosition));
        // Ticks make room for three more.
        ApertureThrottle::Drain(s.throttle);
        for (int i = 0; i < 5; ++i) s.aperture.Update();
        QCOMPARE(s.channel.sent.size(), std::size_t(3));
    }
}

void TestLensControls::apertureNeedsConnectionAndNoLensError() {
    Sections s;
    s.host.lensError = true;
    s.aperture.Update();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.host.detections, 1);  // a lens error starts a new detection
    s.host.lensError = false;
    s.aperture.SetAllowControl(false);
    s.aperture.Update();
    QVERIFY(s.channel.sent.empty());
    s.host.connected = false;
    s.aperture.SetAllowControl(true);
    s.aperture.Update();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.host.detections, 1);
}

void TestLensControls::apertureShortcutsAndInitialize() {
    Sections s;
    s.aperture.SetMaximum(20);
    s.needToInitialize = false;
    // Opening at position 0 sends the position again without moving.
    s.aperture.StepBy(-1);
    s.aperture.StepBy(+1);
    s.aperture.Place(20);
    s.aperture.StepBy(+1);
    QCOMPARE(s.channel.Sent(), (QStringList{"ma0", "ma1", "ma20"}));
    QVERIFY(AllQueuedAs(s.host, DeviceRunner::IntentKind::Command));
    s.channel.sent.clear();
    s.aperture.Initialize();
    QCOMPARE(s.channel.Sent(), (QStringList{"in"}));
    QCOMPARE(s.host.exchanges, QStringList{"aperture initialisation"});
    QCOMPARE(s.aperture.State().position, 0);
    QCOMPARE(s.selectedAperture, 0);
}

void TestLensControls::labelsAndCurrentFNumber() {
    Sections s;
    s.aperture.ShowReading({2.8, 28, 32.0});
    const ApertureState& st = s.aperture.State();
    QCOMPARE(st.widestText, QStringLiteral("2.8"));
    QCOMPARE(st.narrowestText, QStringLiteral("32.0"));
    QCOMPARE(st.maximum, 28);
    QCOMPARE(st.stops, 28);
    QCOMPARE(st.labels.size(), std::size_t(27));
    QCOMPARE(st.labels.front(), QStringLiteral("3.1"));

    s.aperture.Highlight(27);
    QCOMPARE(st.highlighted, 27);
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("29.3"));
    QCOMPARE(st.current, QStringLiteral("29.3"));
    s.aperture.Highlight(28);  // the narrowest has no label of its own
    QCOMPARE(st.highlighted, -1);
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("32.0"));
    s.aperture.Highlight(0);
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("2.8"));

    // A reading that stops after the widest f-number keeps the rest.
    s.aperture.ShowReading({4.0, std::nullopt, std::nullopt});
    QCOMPARE(st.widestText, QStringLiteral("4.0"));
    QCOMPARE(st.maximum, 28);
    QCOMPARE(st.labels.size(), std::size_t(27));
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("4.0"));

    s.aperture.RemoveLabels();
    QVERIFY(st.labels.empty());
    // No labels: highlighting only stores the selection.
    s.aperture.Highlight(3);
    QCOMPARE(s.selectedAperture, 3);
    QCOMPARE(st.highlighted, -1);
    QCOMPARE(s.aperture.CurrentApertureString(), QString());
    QVERIFY(s.channel.sent.empty());
}

void TestLensControls::lensStatusShownOnceAndBadReadingsDetectAgain() {
    Sections s;
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    QVERIFY(!s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    ShowLensReading(s.zoom, s.aperture, s.focus, s.host, QStringLiteral("f40,20,f220"), QStringLiteral("24mm"));
    QCOMPARE(s.zoom.State().focalLength, QStringLiteral("24mm"));
    QCOMPARE(s.aperture.State().widestText, QStringLiteral("4.0"));
    QCOMPARE(s.aperture.State().narrowestText, QStringLiteral("22.0"));
    QCOMPARE(s.aperture.State().maximum, 20);
    QCOMPARE(s.aperture.State().labels.size(), std::size_t(19));
    // A reading of focal length 0 is not shown; the next one is, even if it repeats.
    ShowLensReading(s.zoom, s.aperture, s.focus, s.host, QStringLiteral("f40,20,f220"), QStringLiteral("0"));
    QCOMPARE(s.host.detections, 1);
    QCOMPARE(s.zoom.State().focalLength, QStringLiteral("24mm"));
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    // Forgetting (a new detection) shows the same reading again.
    s.zoom.ForgetReadings();
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
}

void TestLensControls::zoomCommandAndGroup() {
    Sections s;
    s.zoom.MoveTo(65535);
    s.zoom.SetAllowControl(false);
    s.zoom.MoveTo(100);
    QCOMPARE(s.channel.Sent(), (QStringList{"zhffff,0"}));
    QVERIFY(AllQueuedAs(s.host, DeviceRunner::IntentKind::ZoomPosition));
    QCOMPARE(s.zoom.State().position, 100);  // the slider moves all the same
    s.zoom.HandleEnable(QStringLiteral("18mm"), QStringLiteral("135mm"), 0x24);
    QVERIFY(!s.zoom.State().enabled);
    s.zoom.HandleEnable(QStringLiteral("18mm"), QStringLiteral("135mm"), 0x2024);
    QVERIFY(s.zoom.State().enabled);
    QCOMPARE(s.zoom.State().wide, QStringLiteral("18mm"));
    QCOMPARE(s.zoom.State().tele, QStringLiteral("135mm"));
    s.zoom.ClearFocalLength();
    QVERIFY(s.zoom.State().focalLength.isEmpty());
}

QTEST_GUILESS_MAIN(TestLensControls)
#include "test_lenscontrols.moc"
