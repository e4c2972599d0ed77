// The application core on QCoreApplication alone, with no window linked,
// against the simulated adapter: the search finds and identifies it, lens
// detection names the lens, the adapter's focus report moves the focus
// state, a move intent puts the command on the wire, and a lens removal
// clears the lens state; a lens attached later is polled every 100 ms. The
// run's start-up and shut-down: the client's steps in their order, the logs
// on disk while it runs, and a stop during the start-up search put off until
// the search has returned. What the lens session tells the other concerns
// arrives in the order of its steps, each on its thread; a lens picked in
// the chooser brings its own stored focus scale.
#include <QtTest>

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/settings.h"
#include "core/appcore.h"
#include "core/coreclient.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/lenssession.h"
#include "lens/presets.h"
#include "lens/zoomcontrol.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"

using namespace TOVLensController;

namespace {

// A client with no window: it keeps what it is shown.
class RecordingClient : public CoreClient {
public:
    DeviceIdentity identity;
    std::string title;

    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ShowIdentity(const DeviceIdentity& id, int) override { identity = id; }
    void SetTitle(const std::string& t) override { title = t; }
    void ShowLegacyOnlyMessage() override {}
};

// Keeps the order in which the run's steps reach the client.
class SequenceClient : public RecordingClient {
public:
    QStringList steps;

    void ResetForStartUp() override { steps << "reset"; }
    void ManufacturingLogOpened(const QString&) override { steps << "manufacturing log"; }
    void LogCannotBeOpened(RunLog, const QString&, const QString&) override { steps << "log failed"; }
    void LensSessionCreated(LensSession&) override { steps << "lens session"; }
    void DebugLogSwitched(bool on, const QString&) override { steps << (on ? "debug log on" : "debug log off"); }
    void SettingsRead() override { steps << "settings"; }
    void BeforeStartUpWork() override { steps << "before search"; }
    void StartUpSearchEnded(const std::string&) override { steps << "search ended"; }
    void BeforeShutDown(SettingsDictionary&) override { steps << "last look"; }
};

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

class TestAppCore : public QObject {
    Q_OBJECT
private slots:
    void searchDetectFocusAndRemoval();
    void lensEventsInOrderOnTheirThreads();
    void chosenLensBringsItsOwnScale();
    void focusScaleAndPresetsWithoutWindow();
    void startUpAndShutDownWithoutWindow();
    void stopDuringTheStartUpSearchWaitsForIt();
};

void TestAppCore::searchDetectFocusAndRemoval() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    RecordingClient client;
    {
        AppCore core(client);
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        core.CreateLensSession();
        std::vector<LensState> lensStates;
        std::vector<QString> titles;
        QObject::connect(core.Lens(), &LensSession::StateChanged, [&](const LensState& s) { lensStates.push_back(s); });
        QObject::connect(core.Lens(), &LensSession::TitleChanged, [&](const QString& t) { titles.push_back(t); });

        // Search and identification.
        // A device node is attached to its option.
        const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
        core.SetCommandLine(args);
        SearchNow(core, args, false, std::nullopt);
        QVERIFY(core.Device().Connected());
        QCOMPARE(client.identity.baud, std::string("115200"));
        QVERIFY(core.Device().NewLibraryFeatures());

        // Lens detection.
        QVERIFY(core.Lens()->LensConnected());
        QVERIFY(core.Lens()->PollEnabled());
        QCOMPARE(core.Lens()->State().lensText, QStringLiteral("Canon EF 24-105mm f/4 L IS USM"));
        QVERIFY(core.Lens()->State().controlsEnabled);
        QVERIFY(!titles.empty() && titles.back().endsWith(QStringLiteral(", Canon EF 24-105mm f/4 L IS USM)")));
        QVERIFY(!core.Zoom().State().focalLength.isEmpty());

        // The focus ring turned by hand: the adapter's report moves the focus state.
        QTRY_COMPARE_WITH_TIMEOUT(core.Focus().LastValue(), 16383, 5000);
        QCOMPARE(sim.controlReply(QStringLiteral("focus 5000")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(core.Focus().State().position, 5000, 5000);
        QCOMPARE(core.Focus().LastValue(), 5000);

        // A move intent puts the position on the wire and the lens goes there.
        core.Focus().SetNeedToLearnStops(false);
        core.Focus().MoveTo(9000);
        QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, QStringLiteral("focus")), 9000, 5000);

        // The lens is removed: the lens state is cleared.
        QVERIFY(sim.control(QStringLiteral("detach")));
        QTRY_VERIFY_WITH_TIMEOUT(!core.Lens()->LensConnected(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(core.Lens()->State().lensText, QStringLiteral("No Lens Present."), 5000);
        QVERIFY(!core.Lens()->State().controlsEnabled);
        QVERIFY(core.Zoom().State().focalLength.isEmpty());
        QVERIFY(core.Focus().NeedToLearnStops());

        // A lens attached later is polled every 100 ms until the next search
        // sets the connection's rate again (a second at this rate and library).
        QCOMPARE(core.Lens()->PollIntervalMs(), 1000);
        QVERIFY(sim.control(QStringLiteral("attach prime")));
        QTRY_VERIFY_WITH_TIMEOUT(core.Lens()->PollEnabled(), 5000);
        QCOMPARE(core.Lens()->PollIntervalMs(), 100);
        SearchNow(core, args, false, std::nullopt);
        QCOMPARE(core.Lens()->PollIntervalMs(), 1000);

        core.Device().DeactivateLibraryFeatures(400);
        core.StopLens();
        core.ShutDownEngine();
    }
}

void TestAppCore::lensEventsInOrderOnTheirThreads() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    RecordingClient client;
    {
        AppCore core(client);
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        core.CreateLensSession();

        // Subscribed after the core's own: each entry is seen once the
        // concerns have handled it.
        std::mutex lock;
        QStringList seen;
        std::atomic<int> ticks{0}, ticksOnMain{0};
        std::atomic<bool> offMainOther{false};
        lensevents::Router& events = core.Lens()->Events();
        const auto record = [&](const QString& what) {
            if (QThread::currentThread() != qApp->thread()) offMainOther = true;
            std::lock_guard<std::mutex> hold(lock);
            seen << what;
        };
        using namespace lensevents;
        events.Subscribe<PollStopped>([&](const PollStopped&) { record(QStringLiteral("poll stopped")); });
        events.Subscribe<DetectionStarted>([&](const DetectionStarted&) { record(QStringLiteral("detecting")); });
        events.Subscribe<NoLens>([&](const NoLens&) { record(QStringLiteral("no lens")); });
        events.Subscribe<LensAnswered>([&](const LensAnswered&) {
            // The presets' buttons are the core's to show, before the name is known.
            record(core.Presets().State().buttonsShown ? QStringLiteral("answered")
                                                       : QStringLiteral("answered, hidden"));
        });
        events.Subscribe<LensNamed>([&](const LensNamed& e) {
            // The session has taken the name the concerns key their stored data by.
            record(e.name == core.Lens()->CurrentLensName() ? QStringLiteral("named ") + QString::fromStdString(e.name)
                                                            : QStringLiteral("named, other name"));
        });
        events.Subscribe<LensReady>([&](const LensReady& e) {
            record(QStringLiteral("ready %1 %2, range %3")
                       .arg(QString::fromStdString(e.focal), QString::fromStdString(e.aperture),
                            core.Focus().FocusRange().isEmpty() ? QStringLiteral("unread") : QStringLiteral("read")));
        });
        events.Subscribe<LensRemoved>([&](const LensRemoved&) { record(QStringLiteral("removed")); });
        events.Subscribe<PollTick>([&](const PollTick&) {
            ++ticks;
            if (QThread::currentThread() == qApp->thread()) ++ticksOnMain;
        });

        const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
        core.SetCommandLine(args);
        SearchNow(core, args, false, std::nullopt);
        QVERIFY(core.Lens()->LensConnected());
        const QString name = QString::fromStdString(core.Lens()->CurrentLensName());
        {
            std::lock_guard<std::mutex> hold(lock);
            QCOMPARE(seen.size(), 6);
            // The search forgets the lens, then the detection runs.
            QCOMPARE(seen.mid(0, 5),
                     (QStringList{"poll stopped", "poll stopped", "detecting", "answered", "named " + name}));
            QVERIFY2(seen[5].startsWith(QStringLiteral("ready ")) && seen[5].endsWith(QStringLiteral(", range read")),
                     qPrintable(seen[5]));
            seen.clear();
        }
        // The poll's ticks run on the device runner.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        QCOMPARE(ticksOnMain.load(), 0);

        // The lens goes: its readings are forgotten, and the detection that
        // follows finds none.
        QVERIFY(sim.control(QStringLiteral("detach")));
        QTRY_COMPARE_WITH_TIMEOUT(core.Lens()->State().lensText, QStringLiteral("No Lens Present."), 5000);
        {
            std::lock_guard<std::mutex> hold(lock);
            QCOMPARE(seen, (QStringList{"removed", "poll stopped", "detecting", "no lens"}));
        }
        QVERIFY(!offMainOther);

        core.Device().DeactivateLibraryFeatures(400);
        core.StopLens();
        core.ShutDownEngine();
    }
}

void TestAppCore::chosenLensBringsItsOwnScale() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    // Its lens matches more than one line of the list: the chooser offers them.
    QVERIFY(sim.start({"--platform", "new", "--lens", "powerzoom"}));
    RecordingClient client;
    {
        AppCore core(client);
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        core.CreateLensSession();
        const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
        core.SetCommandLine(args);
        SearchNow(core, args, false, std::nullopt);
        LensSession& lens = *core.Lens();
        QVERIFY(lens.LensConnected());
        QVERIFY(lens.State().chooserShown);
        QVERIFY(lens.Candidates().size() >= 2);
        const std::string first = lens.CurrentLensName();

        // A scale learned for the first lens is kept under its name.
        core.FocusScale().LearnOrCancel();
        QTRY_VERIFY_WITH_TIMEOUT(!core.FocusScale().Gathering(), 10000);
        QVERIFY(core.FocusScale().State().drawn);

        // Another lens picked: the first one's scale goes, none is stored for it.
        lens.ChooserSelectionChanged(1);
        QCOMPARE(lens.CurrentLensName(), lens.Candidates()[1].name);
        QVERIFY(!core.FocusScale().State().drawn);
        // Back to the first: its stored scale is drawn again.
        lens.ChooserSelectionChanged(0);
        QCOMPARE(lens.CurrentLensName(), first);
        QVERIFY(core.FocusScale().State().drawn);

        core.Device().DeactivateLibraryFeatures(400);
        core.StopLens();
        core.ShutDownEngine();
    }
}

void TestAppCore::focusScaleAndPresetsWithoutWindow() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "prime", "--serial", "4711"}));
    RecordingClient client;
    {
        AppCore core(client);
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        core.CreateLensSession();
        const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
        core.SetCommandLine(args);
        SearchNow(core, args, false, std::nullopt);
        QVERIFY(core.Lens()->LensConnected());
        const QString lens = QString::fromStdString(core.Lens()->CurrentLensName());

        // Learned through the core's intent; the lines come through its report subscription.
        core.FocusScale().LearnOrCancel();
        QVERIFY(core.FocusScale().Gathering());
        QTRY_VERIFY_WITH_TIMEOUT(!core.FocusScale().Gathering(), 10000);
        QVERIFY(core.FocusScale().State().drawn);
        QVERIFY(Prefs::Store(Prefs::Settings::FilePath()).AreLensParmsStored(QStringLiteral("User:>") + lens + "<"));
        core.FocusScale().ShowDistanceAt(0, true);
        QCOMPARE(core.FocusScale().Readout().readout.text, QStringLiteral("0.350m"));
        // The buttons come back after learning; a preset is kept under the unit's serial number.
        QVERIFY(core.Presets().State().buttonsShown);
        core.Focus().Place(3000);
        core.Presets().StoreFocus();
        QCOMPARE(core.Presets().State().focus, std::optional<int>(3000));
        const QString serial = QString::fromStdString(core.Device().Identity().serialNumber);
        QVERIFY(serial.contains(QStringLiteral("4711")));
        QCOMPARE(*Prefs::Settings::RetrieveFocusPresetsCollection(),
                 QStringList{QStringLiteral("UserFocus:>") + serial + "_" + lens + QStringLiteral("<3001")});

        core.Device().DeactivateLibraryFeatures(400);
        core.StopLens();
        core.ShutDownEngine();
    }
}

void TestAppCore::startUpAndShutDownWithoutWindow() {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    Prefs::Settings::UseFile(settings);
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "zoom"}));
    SequenceClient client;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    {
        AppCore core(client);
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        QSignalSpy started(&core, &AppCore::StartUpFinished);
        QSignalSpy finished(&core, &AppCore::Finished);
        core.Start({"-p" + sim.ptyPath().toStdString(), "-b", "115200", "-debugfile", "-logdir" + logs.toStdString(),
                    "-logfile", "mfg.txt"});
        QVERIFY(!core.StartUpDone());  // from the event loop
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 15000);
        QVERIFY(core.Device().Connected());
        QVERIFY(core.Lens()->LensConnected());
        QCOMPARE(client.steps, (QStringList{"reset", "manufacturing log", "lens session", "debug log on", "settings",
                                            "before search", "search ended"}));
        // The lines reach the disk while the run goes on.
        const QString debugLog = logs + QStringLiteral("/tov_debuglog.txt");
        QTRY_VERIFY_WITH_TIMEOUT(ReadText(debugLog).contains(QStringLiteral("Tx>>>:lp")), 3000);
        QVERIFY(core.Logs().ManufacturingFile().IsOpen());

        // Nothing on the stack: the end begins at once and is done once the
        // runner has switched the features off; this thread waits for none of it.
        core.RequestStop(AppCore::StopCause::Termination);
        QVERIFY(core.StopRequested());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QVERIFY(core.ShutDownDone());
        QCOMPARE(client.steps.last(), QStringLiteral("last look"));
        QVERIFY(!core.Logs().DebugOn());
        QVERIFY(!core.Logs().ManufacturingFile().IsOpen());
        const QStringList lines = ReadText(debugLog).trimmed().split(QLatin1Char('\n'));
        QVERIFY2(lines.first().contains(QStringLiteral("New Debug Session")), qPrintable(lines.first()));
        QVERIFY2(lines.last().contains(QStringLiteral("Application Terminated")), qPrintable(lines.last()));
        // The adapter's reporting was switched off before the engine ended.
        QVERIFY(ReadText(debugLog).contains(QStringLiteral("Tx>>>:sm0")));
        // A later request changes nothing.
        core.RequestStop();
        QCOMPARE(finished.count(), 1);
    }
    // The run changed no setting of the user's: the store wrote only where
    // the search found the adapter.
    QFile written(settings);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), "[Settings]\nLastDeviceBaud=115200\nLastDevicePort=" + sim.ptyPath().toUtf8() + "\n");
}

void TestAppCore::stopDuringTheStartUpSearchWaitsForIt() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess silent;
    QVERIFY(silent.start({"--silent"}));
    SequenceClient client;
    AppCore core(client);
    QSignalSpy finished(&core, &AppCore::Finished);
    core.Start({"-p" + silent.ptyPath().toStdString(), "-b", "115200"});
    // The stop comes from an event processed inside the search's own waits.
    bool putOff = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!core.Device().Detecting() || core.StopRequested()) return;
        core.RequestStop();
        putOff = !core.ShutDownDone();
    });
    stopper.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(core.StopRequested(), 10000);
    QVERIFY(putOff);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
    QVERIFY(core.ShutDownDone());
    QVERIFY(core.StartUpDone());
    QVERIFY(!core.Device().Detecting());
}

QTEST_GUILESS_MAIN(TestAppCore)
#include "test_appcore.moc"
