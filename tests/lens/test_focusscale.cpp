// The focus-scale and preset controllers without a window, over the real
// settings store in a file of the test's own and a device runner of their
// own (the read request and the focus range go out from there, the
// overwrite question comes back to this thread): what a collection that
// cannot be drawn keeps, the overwrite question, scales found under the name
// without its maker, a read the adapter starts on its own, and presets kept
// per adapter with the older lens-only key read but never written.
#include <QtTest>

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/settings.h"
#include "device/commandchannel.h"
#include "device/devicerunner.h"
#include "lens/focusscale.h"
#include "lens/presets.h"

namespace {

// What the runner sends; looked at on the test's thread once the runner's
// work has come back to it.
class RecordingChannel : public CommandChannel {
public:
    Answer Ask(const std::string& command, int) override {
        Record(command);
        return {};
    }
    void SendCommandWithNoResponse(const std::string& command, bool) override { Record(command); }
    Answer AskLine(const std::string& command, int) override {
        Record(command);
        return {AnswerStatus::Answered, {"OK"}};
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.clear();
    }
    Answer WaitFor(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::vector<std::string>&, int) override { return {}; }
    void WaitUntilReceiverIdle(int) override {}
    void SleepProcessingEvents(int) override {}

private:
    void Record(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.push_back(command);
    }
    std::mutex m_lock;
    std::vector<std::string> m_sent;
};

// The runner's results come back through this thread's event loop, bound
// to a context of one test's own (qApp is not one: it names a QApplication,
// and this test runs under a QCoreApplication). Each test's controller is
// gone when the test returns, so what its runner posted and this thread has
// not run yet is dropped with the context at cleanup instead of reaching the
// next test's event loop.
class EventLoopClient : public RunnerClient {
public:
    void Begin() { m_context = std::make_unique<QObject>(); }
    // Only once the runner has ended: nothing posts any more.
    void End() { m_context.reset(); }
    void Post(std::function<void()> work) override {
        QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
    }

private:
    std::unique_ptr<QObject> m_context;
};

// Plays both hosts at once, so one object supplies lens, serial number and slider values to either
// controller. A test sets the public fields before a call, while questions, movedFocusTo and
// movedApertureTo record what the controller asked for.
class StandIn : public FocusScaleHost, public PresetHost {
public:
    bool connected = true;
    // fmax 9192 less the first stop of kScale, 1000, gives 8192 counts, so the last stop at 9192
    // lands on the slider's end.
    QString focusRange = QStringLiteral("fmin:0 fmax:9192 current:0");
    QString lens = QStringLiteral("Canon EF 50mm f/1.8 STM");
    QString serial = QStringLiteral("111");
    bool replace = true;
    int questions = 0;
    int focus = 0, aperture = 0;
    // -1 means no move was asked for; 0 would be a real slider position.
    int movedFocusTo = -1, movedApertureTo = -1;

    bool DeviceConnected() const override { return connected; }
    bool LensError() const override { return false; }
    bool DetectingLens() const override { return false; }
    void DetectLens() override {}
    void HoldOffBackgroundQueries() override {}
    void RestartBackgroundQueries() override {}
    QString ReadFocusRange() override { return focusRange; }
    void SetFocusRange(const QString& r) override { focusRange = r; }
    int LastFocusValue() const override { return -1; }
    int FocusSliderValue() const override { return focus; }
    QString CurrentLensName() const override { return lens; }
    bool MetricUnits() const override { return true; }
    bool ConfirmReplaceStoredScale() override {
        ++questions;
        return replace;
    }
    void Log(const std::string&, int) override {}
    QString SerialNumber() const override { return serial; }
    int ApertureSliderValue() const override { return aperture; }
    void MoveFocusTo(int p) override { movedFocusTo = p; }
    void MoveApertureTo(int p) override { movedApertureTo = p; }
};

// Hex fields: 45 cm at count 1000, 100 cm at 5000, and the infinity stop at 9192, whose two FFFF
// distances end the collection.
const char* const kScale[] = {"$:2D:2D:3E8", "$:64:64:1388", "$:FFFF:FFFF:23E8"};

// Feeds a whole collection. No start is needed: an idle controller starts gathering on the first
// line, and one already gathering goes on with it.
void FeedScale(FocusScaleControl& c) {
    for (const char* line : kScale) c.HandleStopLine(line);
}

QString Key(const QString& lens) { return QStringLiteral("User:>") + lens + QStringLiteral("<"); }

}  // namespace

class TestFocusScaleControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void adapterStartedReadIsDrawnAndStored();
    void noFocusRangeDrawsAndStoresNothing();
    void replaceQuestion();
    void storedUnderNameWithoutMaker();
    void errorEndsCollection();
    void presetsPerAdapter();
    void olderPresetKeyIsReadNotWritten();

private:
    QTemporaryDir m_dir;
    RecordingChannel m_channel;
    StandIn m_host;
    EventLoopClient m_client;
    std::unique_ptr<DeviceRunner> m_runner;
};

void TestFocusScaleControl::init() {
    QVERIFY(m_dir.isValid());
    static int n = 0;
    Prefs::Settings::UseFile(m_dir.filePath(QStringLiteral("settings%1.ini").arg(++n)));
    m_host = StandIn{};
    m_channel.Clear();
    m_client.Begin();
    m_runner = std::make_unique<DeviceRunner>(m_client, [](const std::string&, bool) {});
}

void TestFocusScaleControl::cleanup() {
    m_runner.reset();
    m_client.End();
}

void TestFocusScaleControl::adapterStartedReadIsDrawnAndStored() {
    FocusScaleControl c(m_channel, *m_runner, m_host);
    QSignalSpy scale(&c, &FocusScaleControl::ScaleChanged);
    // No request from the program: the first line starts the collection.
    c.HandleStopLine(kScale[0]);
    QVERIFY(c.Gathering());
    QVERIFY(c.State().gathering);
    c.HandleStopLine(kScale[1]);
    c.HandleStopLine(kScale[2]);
    // The focus range is read on the runner; the scale is drawn here after.
    QTRY_VERIFY(!c.Gathering());
    QVERIFY(c.State().drawn);
    QCOMPARE(c.State().stops.front().focusPosition, 0);
    QCOMPARE(c.State().stops.back().focusPosition, (0x23E8 - 1000) * 16383 / 8192);
    QVERIFY(scale.count() >= 2);
    QCOMPARE(m_host.questions, 0);
    // Written at once: a store of its own over the file sees it.
    Prefs::Store fresh(Prefs::Settings::FilePath());
    QVERIFY(fresh.AreLensParmsStored(Key(m_host.lens)));
    // The read-out in the controller's state.
    c.ShowDistanceAt(0, true);
    QCOMPARE(c.Readout().readout.text, QStringLiteral("0.450m"));
}

void TestFocusScaleControl::noFocusRangeDrawsAndStoresNothing() {
    m_host.focusRange = QStringLiteral("ERR5");
    FocusScaleControl c(m_channel, *m_runner, m_host);
    c.LearnOrCancel();
    QVERIFY(c.Gathering());
    QTRY_COMPARE(m_channel.Sent(), std::vector<std::string>{"\rds1"});
    FeedScale(c);
    QTRY_VERIFY(!c.Gathering());
    QVERIFY(!c.State().drawn);
    QVERIFY(!Prefs::Settings::AreLensParmsStored(Key(m_host.lens)));
    // Without a device the button only ends a collection still shown.
    m_host.connected = false;
    c.HandleStopLine(kScale[0]);
    QVERIFY(c.Gathering());
    c.LearnOrCancel();
    QVERIFY(!c.Gathering());
    QTRY_VERIFY(!m_runner->Busy());
    QCOMPARE(m_channel.Sent().size(), std::size_t(1));
}

void TestFocusScaleControl::replaceQuestion() {
    Prefs::Settings::StoreLensParms(Key(m_host.lens), QStringLiteral("old"));
    FocusScaleControl c(m_channel, *m_runner, m_host);
    m_host.replace = false;
    FeedScale(c);
    QTRY_COMPARE(m_host.questions, 1);
    QVERIFY(c.State().drawn);  // shown, but not kept
    QString stored;
    QVERIFY(Prefs::Settings::RetrieveLensParms(Key(m_host.lens), stored));
    QCOMPARE(stored, QStringLiteral("old"));
    m_host.replace = true;
    FeedScale(c);
    QTRY_COMPARE(m_host.questions, 2);
    QVERIFY(Prefs::Settings::RetrieveLensParms(Key(m_host.lens), stored));
    QCOMPARE(stored, SerializeFocusScale(c.State().stops));
}

void TestFocusScaleControl::storedUnderNameWithoutMaker() {
    std::vector<DistanceStop> stops(2);
    stops[0].distance2 = 45;
    stops[1].distance2 = kInfinityDistance;
    stops[1].focusPosition = 16000;
    stops[0].labelled = stops[1].labelled = true;
    Prefs::Settings::StoreLensParms(Key(QStringLiteral("EF 50mm f/1.8 STM")), SerializeFocusScale(stops));
    FocusScaleControl c(m_channel, *m_runner, m_host);
    QVERIFY(c.Load(QStringLiteral("Canon EF 50mm f/1.8 STM")));
    QCOMPARE(c.State().stops.size(), std::size_t(2));
    QCOMPARE(c.State().stops[1].focusPosition, 16000);
    QVERIFY(!c.Load(QStringLiteral("Canon EF 85mm f/1.8 USM")));
    QVERIFY(!c.Load(QString()));
}

void TestFocusScaleControl::errorEndsCollection() {
    FocusScaleControl c(m_channel, *m_runner, m_host);
    QSignalSpy failed(&c, &FocusScaleControl::Failed);
    c.LearnOrCancel();
    c.HandleStopLine(kScale[0]);
    c.HandleStopLine("$:ERR26");
    QVERIFY(!c.Gathering());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<FocusScaleControl::Failure>(), FocusScaleControl::Failure::SlowModeOnly);
    QVERIFY(!c.State().drawn);
    // An abandoned collection keeps nothing either.
    c.HandleStopLine(kScale[0]);
    c.Abandon();
    QVERIFY(!c.Gathering());
    QVERIFY(!c.State().drawn);
    QCOMPARE(failed.count(), 1);
}

void TestFocusScaleControl::presetsPerAdapter() {
    PresetControl p(m_host);
    p.ShowButtons();
    p.RefreshFocus();
    QCOMPARE(p.State().focus, std::nullopt);
    m_host.focus = 0;
    p.StoreFocus();
    // 0 is a real preset and must not be taken for none.
    QCOMPARE(p.State().focus, std::optional<int>(0));
    QVERIFY(p.State().buttonsShown);
    // Kept for the next write; the file has nothing yet.
    QVERIFY(!Prefs::Store(Prefs::Settings::FilePath()).RetrieveFocusPresetsCollection());
    // The stored number is the slider value plus one: 0 is kept as 1. The key joins serial number
    // and lens name with an underscore.
    QCOMPARE(*Prefs::Settings::RetrieveFocusPresetsCollection(),
             QStringList{QStringLiteral("UserFocus:>111_Canon EF 50mm f/1.8 STM<1")});
    m_host.focus = 9000;
    p.StoreFocus();
    QCOMPARE(p.State().focus, std::optional<int>(9000));
    p.RecallFocus();
    QCOMPARE(m_host.movedFocusTo, 9000);

    // Another adapter: nothing, and a recall does nothing.
    m_host.serial = QStringLiteral("222");
    p.RefreshFocus();
    QCOMPARE(p.State().focus, std::nullopt);
    // Cleared because 9000 is still there from the recall above, which would hide whether the next
    // one moved anything.
    m_host.movedFocusTo = -1;
    p.RecallFocus();
    QCOMPARE(m_host.movedFocusTo, -1);
    // A lens whose name begins this one's has none either.
    m_host.serial = QStringLiteral("111");
    // This name is a prefix of the stored one; the < that closes the key keeps the two apart.
    m_host.lens = QStringLiteral("Canon EF 50mm f/1.8");
    p.RefreshFocus();
    QCOMPARE(p.State().focus, std::nullopt);
    p.HideButtons();
    QCOMPARE(p.State(), PresetState{});
}

void TestFocusScaleControl::olderPresetKeyIsReadNotWritten() {
    // Kept before the serial number was part of the key.
    Prefs::Settings::StoreAperturePreset(QStringLiteral("UserAperture:>Canon EF 50mm f/1.8 STM<"), QStringLiteral("4"));
    PresetControl p(m_host);
    p.RefreshAperture();
    // The stored 4 is slider value 3, the same offset of one as for focus.
    QCOMPARE(p.State().aperture, std::optional<int>(3));
    p.RecallAperture();
    QCOMPARE(m_host.movedApertureTo, 3);
    // A preset with the serial number wins over it, and is stored in that form only.
    m_host.aperture = 7;
    p.StoreAperture();
    QCOMPARE(p.State().aperture, std::optional<int>(7));
    const QStringList list = *Prefs::Settings::RetrieveAperturePresetsCollection();
    QVERIFY(list.contains(QStringLiteral("UserAperture:>111_Canon EF 50mm f/1.8 STM<8")));
    // The entry without a serial number stays in place with its value 4.
    QVERIFY(list.contains(QStringLiteral("UserAperture:>Canon EF 50mm f/1.8 STM<4")));
}

QTEST_GUILESS_MAIN(TestFocusScaleControl)
#include "test_focusscale.moc"
