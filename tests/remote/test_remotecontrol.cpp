// The control API's dispatcher on the core without a window, against the
// simulated adapter: a client without the token, or with a wrong one, moves
// nothing; malformed messages are answered and leave the lens alone; focus
// (raw and, with the lens's learned focus scale, in metres), aperture by
// f-number and the power zoom move the simulator's lens; the user's hold on
// a slider refuses the API; the events of a move reach every client that
// gave the token, in order; a preset stored through the API is recalled; a
// chain scan holding the wire refuses moves as busy and tells its steps.
#include <QtTest>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "app/settings.h"

#include "core/appcore.h"
#include "core/coreclient.h"
#include "lens/aperturecontrol.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/lenssession.h"
#include "lens/zoomcontrol.h"
#include "remote/remotecontrol.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"

using namespace TOVLensController;
using namespace remote;

namespace {

class QuietClient : public CoreClient {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ShowIdentity(const DeviceIdentity&, int) override {}
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {}
};

// A peer that keeps what it is told.
class Peer : public RemoteClient {
public:
    std::vector<QJsonObject> replies;
    std::vector<Event> events;
    void Reply(const remote::Reply& r) override { replies.push_back(QJsonDocument::fromJson(ReplyJson(r)).object()); }
    void Deliver(const std::vector<Event>& e) override { events.insert(events.end(), e.begin(), e.end()); }
    QString Describe() const override { return QStringLiteral("test peer"); }
    QJsonObject Last() const { return replies.empty() ? QJsonObject() : replies.back(); }
    std::optional<int> LastFocus() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto* f = std::get_if<FocusEvent>(&*it)) return f->raw;
        return std::nullopt;
    }
};

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

QByteArray Message(const QString& json) { return json.toUtf8(); }

}  // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT
private slots:
    void drivesTheLensSafely();
    void busyWhileAChainScanRuns();
};

void TestRemoteControl::drivesTheLensSafely() {
    // The presets and the learned scale go to a store of the test's own.
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "powerzoom"}));
    QuietClient client;
    AppCore core(client);
    // Ended in order however the test ends.
    const struct EndRun {
        AppCore& core;
        ~EndRun() {
            core.Device().DeactivateLibraryFeatures(400);
            core.StopLens();
            core.ShutDownEngine();
        }
    } endRun{core};
    core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
    RemoteControl control(core, kToken);
    Peer a, b, stranger;
    const auto ida = control.AddClient(a);
    const auto idb = control.AddClient(b);
    const auto ids = control.AddClient(stranger);

    core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    core.CreateLensSession();
    const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
    core.SetCommandLine(args);

    // No token, a wrong one: refused, also the reading commands.
    control.HandleMessage(ids, Message(R"({"cmd":"state","id":1})"));
    QCOMPARE(stranger.Last().value("code").toString(), QStringLiteral("unauthorized"));
    control.HandleMessage(ids, Message(R"({"cmd":"hello","token":"0123456789abcdef0123456789abcdee"})"));
    QCOMPARE(stranger.Last().value("code").toString(), QStringLiteral("unauthorized"));
    QVERIFY(!control.Authenticated(ids));

    control.HandleMessage(ida, Message(QStringLiteral(R"({"cmd":"hello","token":"%1","id":"h"})").arg(kToken)));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    QCOMPARE(a.Last().value("id").toString(), QStringLiteral("h"));
    QCOMPARE(a.Last().value("version").toInt(), kProtocolVersion);
    control.HandleMessage(idb, Message(QStringLiteral(R"({"cmd":"hello","token":"%1"})").arg(kToken)));

    // No adapter yet.
    control.HandleMessage(ida, Message(R"({"cmd":"focus","raw":100})"));
    QCOMPARE(a.Last().value("code").toString(), QStringLiteral("no-device"));

    SearchNow(core, args, false, std::nullopt);
    QVERIFY(core.Device().Connected());
    QTRY_VERIFY_WITH_TIMEOUT(core.Lens()->State().controlsEnabled, 5000);
    // The events told the find and the lens, in that order.
    {
        int found = -1, lens = -1;
        for (int i = 0; i < int(a.events.size()); ++i) {
            if (const auto* d = std::get_if<DeviceEvent>(&a.events[i]); d && d->found && found < 0) found = i;
            if (const auto* l = std::get_if<LensEvent>(&a.events[i]); l && l->attached && lens < 0) lens = i;
        }
        QVERIFY(found >= 0 && lens > found);
        QVERIFY(stranger.events.empty());
    }
    // The lens learns its range once, with the first move.
    QTRY_VERIFY_WITH_TIMEOUT(SimStatus(sim, "focus") >= 0, 5000);

    // Malformed and out-of-range messages: answered, and the lens stays.
    const int focusBefore = SimStatus(sim, "focus");
    for (const char* bad : {R"({"cmd":"focus","raw":"9000"})", R"({"cmd":"focus","raw":99999})", "{\"cmd\":\"focus\"",
                            R"({"cmd":"focus","raw":9000,"v":7})"}) {
        const std::size_t before = a.replies.size();
        control.HandleMessage(ida, QByteArray(bad));
        QCOMPARE(a.replies.size(), before + 1);
        QCOMPARE(a.Last().value("type").toString(), QStringLiteral("error"));
    }

    // Focus, raw: the simulator's lens follows, both clients hear it.
    control.HandleMessage(ida, Message(R"({"cmd":"focus","raw":9000,"id":2})"));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 9000, 15000);
    QVERIFY(focusBefore != 9000);
    QTRY_COMPARE_WITH_TIMEOUT(a.LastFocus().value_or(-1), 9000, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(b.LastFocus().value_or(-1), 9000, 5000);
    QVERIFY(stranger.events.empty());

    // The user holds a slider: the user wins.
    core.Hold().Set(UserHold::Slider::Aperture, true);
    control.HandleMessage(idb, Message(R"({"cmd":"focus","raw":3000})"));
    QCOMPARE(b.Last().value("code").toString(), QStringLiteral("user-active"));
    // Reading still works meanwhile, and says why it would refuse.
    control.HandleMessage(idb, Message(R"({"cmd":"state"})"));
    QCOMPARE(b.Last().value("refusal").toString(), QStringLiteral("user-active"));
    core.Hold().Set(UserHold::Slider::Aperture, false);
    QCOMPARE(SimStatus(sim, "focus"), 9000);

    // The window's "Allow Control" off: refused.
    core.Focus().SetAllowControl(false);
    control.HandleMessage(idb, Message(R"({"cmd":"focus","raw":3000})"));
    QCOMPARE(b.Last().value("code").toString(), QStringLiteral("control-off"));
    core.Focus().SetAllowControl(true);

    // Aperture by f-number: the third f-number of the lens's scale.
    control.HandleMessage(idb, Message(R"({"cmd":"state"})"));
    const QJsonArray fNumbers = b.Last().value("aperture").toObject().value("fNumbers").toArray();
    QVERIFY2(fNumbers.size() > 4, qPrintable(QJsonDocument(b.Last()).toJson()));
    const double f = fNumbers.at(3).toDouble();
    control.HandleMessage(idb, Message(QStringLiteral(R"({"cmd":"aperture","f":%1})").arg(f)));
    QCOMPARE(b.Last().value("position").toInt(), 3);
    // The simulator's iris is in eighth stops from the widest: a position is two.
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "iris"), 6, 5000);
    control.HandleMessage(idb, Message(R"({"cmd":"aperture","f":200})"));
    QCOMPARE(b.Last().value("code").toString(), QStringLiteral("out-of-range"));

    // The power zoom.
    QTRY_VERIFY_WITH_TIMEOUT(core.Zoom().State().enabled, 5000);
    control.HandleMessage(ida, Message(R"({"cmd":"zoom","position":30000})"));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "zoom"), 30000, 10000);

    // A focus preset stored here and recalled after a move.
    control.HandleMessage(ida, Message(R"({"cmd":"preset","action":"store","kind":"focus"})"));
    QCOMPARE(a.Last().value("position").toInt(), 9000);
    control.HandleMessage(ida, Message(R"({"cmd":"focus","raw":2000})"));
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 2000, 10000);
    control.HandleMessage(ida, Message(R"({"cmd":"preset","action":"recall","kind":"focus"})"));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 9000, 10000);

    // Metres need the lens's focus scale; once learned, a distance is a position.
    control.HandleMessage(ida, Message(R"({"cmd":"focus","metres":2})"));
    QCOMPARE(a.Last().value("code").toString(), QStringLiteral("no-focus-scale"));
    core.FocusScale().LearnOrCancel();
    QTRY_VERIFY_WITH_TIMEOUT(core.FocusScale().State().drawn, 20000);
    control.HandleMessage(ida, Message(R"({"cmd":"focus","metres":2})"));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    const int at2m = a.Last().value("raw").toInt();
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), at2m, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(a.events.size() && std::holds_alternative<FocusEvent>(a.events.back()) &&
                                 std::get<FocusEvent>(a.events.back()).metres &&
                                 std::fabs(*std::get<FocusEvent>(a.events.back()).metres - 2.0) < 0.05,
                             5000);
    control.HandleMessage(ida, Message(R"({"cmd":"focus","infinity":true})"));
    QCOMPARE(a.Last().value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), a.Last().value("raw").toInt(), 10000);

    // The lens removed: told, and the API then refuses to drive it.
    QVERIFY(sim.control(QStringLiteral("detach")));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(b.events.begin(), b.events.end(),
                                         [](const Event& e) {
                                             const auto* l = std::get_if<LensEvent>(&e);
                                             return l && !l->attached;
                                         }),
                             5000);
    control.HandleMessage(idb, Message(R"({"cmd":"focus","raw":100})"));
    QCOMPARE(b.Last().value("code").toString(), QStringLiteral("no-lens"));

    control.RemoveClient(ida);
    control.RemoveClient(idb);
    control.RemoveClient(ids);
}

void TestRemoteControl::busyWhileAChainScanRuns() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    QVERIFY(sim.start({"--chain", "1"}));
    QuietClient client;
    AppCore core(client);
    const struct EndRun {
        AppCore& core;
        ~EndRun() {
            core.StopLens();
            core.ShutDownEngine();
        }
    } endRun{core};
    RemoteControl control(core, kToken);
    Peer peer;
    const auto id = control.AddClient(peer, true);
    core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    core.CreateLensSession();
    const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
    core.SetCommandLine(args);
    SearchNow(core, args, false, std::nullopt);
    QVERIFY(core.Device().Connected());

    // While the scan owns the wire, a move is refused; its steps and its end are told.
    core.Device().ScanAllDevices();
    QVERIFY(core.ChainScanRunning());
    control.HandleMessage(id, Message(R"({"cmd":"focus","raw":100})"));
    QCOMPARE(peer.Last().value("code").toString(), QStringLiteral("busy"));
    const auto done = [&] {
        for (const Event& e : peer.events)
            if (const auto* p = std::get_if<ProgressEvent>(&e); p && p->operation == "chain scan" && p->done)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(done(), 30000);
    QVERIFY(std::any_of(peer.events.begin(), peer.events.end(), [](const Event& e) {
        const auto* p = std::get_if<ProgressEvent>(&e);
        return p && p->operation == "chain scan" && !p->done;
    }));
    QVERIFY(!core.ChainScanRunning());
    control.RemoveClient(id);
}

QTEST_MAIN(TestRemoteControl)
#include "test_remotecontrol.moc"
