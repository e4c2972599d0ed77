// The real main window, offscreen, moving the simulated lens after a real
// search and lens detection: a drag of the focus slider reaches the lens,
// "Sync Focus" reads a hand-turned ring, "Allow Control" holds moves back, the
// first move after a lens change learns the focus range first, keyboard
// shortcuts from the settings file move focus and aperture, and the zoom group
// follows the lens and the adapter's flags word. Where the exact commands
// matter, a scripted adapter with a lens of its own records them; where the
// lens must really move, the simulator does.
#include <QtTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include "app/settings.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "lens/focuscontrol.h"
#include "lens/focusrules.h"
#include "lens/zoomcontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

std::vector<std::string> SearchArgs(const std::string& path) { return {"-p" + path, "-b", "115200"}; }

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Drags a slider's button from `from` to `to` in `steps` moves, as a hand would.
void Drag(CustomTrackBar* t, int from, int to, int steps) {
    const int y = t->SliderButtonSize().height() / 2;
    auto at = [&](int v) { return QPoint(t->GetPixelPositionFromValue(v), y); };
    SendMouse(t, QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        SendMouse(t, QEvent::MouseMove, at(from + (to - from) * i / steps), Qt::NoButton, Qt::LeftButton);
    SendMouse(t, QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton);
}

// A field of the simulator's status line ("focus", "zoom", ...), -1 when missing.
int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The commands the scripted adapter received, up to a marker command sent
// after them; the marker itself left out. The marker goes through the
// runner, behind the commands the controls queued there.
QStringList CommandsUntilFence(MainForm& f, ScriptedAdapter& adapter) {
    f.Core().Runner().Intent(DeviceRunner::IntentKind::Command, "\rfence");
    QStringList sent;
    QDeadlineTimer deadline(3000);
    while (!sent.contains(QStringLiteral("fence")) && !deadline.hasExpired()) {
        QTest::qWait(5);
        sent.clear();
        for (const std::string& c : adapter.Commands()) sent << QString::fromStdString(c);
    }
    sent.removeAll(QStringLiteral("fence"));
    // The poll's keep-alive goes out whenever it is due.
    sent.removeAll(QStringLiteral("lc"));
    adapter.ClearCommands();
    return sent;
}

// A zoom lens behind the scripted adapter, enough for detection, the poll and
// the focus and aperture commands: learning ends after 300 ms, moves are
// taken without an answer.
std::optional<std::vector<ScriptedAdapter::Reply>> ScriptedLens(const std::string& c) {
    using Replies = std::vector<ScriptedAdapter::Reply>;
    if (c == "lp" || c == "lc") return Replies{{"1"}};
    if (c == "dz") return Replies{{"24mm,105mm"}};
    if (c == "ls") return Replies{{"24mm,f40,20,f220"}};
    if (c == "fp") return Replies{{"fmin:0 fmax:16383 current:0"}};
    if (c == "la") return Replies{{"DONE:LA", 300}};
    if (c.rfind("eh", 0) == 0 || c == "gs") return Replies{};
    if (c.rfind("ma", 0) == 0 || c == "in" || c.rfind("sm", 0) == 0 || c.rfind("sr", 0) == 0 ||
        c.rfind("se9", 0) == 0 || c.rfind("mm", 0) == 0)
        return Replies{{"OK"}};
    return std::nullopt;
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class TestLensControl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void focusDragMovesTheLens();
    void syncFocusReadsTheLens();
    void allowControlAndLearningFirst();
    void busyWireWritesTheNewestPosition();
    void shortcutsFromSettingsFile();
    void zoomGroupFollowsFlags_data();
    void zoomGroupFollowsFlags();
    void focusReportsPaintOncePerFrame();

private:
    std::unique_ptr<MainForm> Connect(const std::string& path);
    void Seed(const QByteArray& text);

    QTemporaryDir m_configHome;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestLensControl::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestLensControl::cleanup() {
    m_form.reset();
    m_sim.stop();
    Seed("[Settings]\nAutoSearchOnStart=False\n");
}

void TestLensControl::Seed(const QByteArray& text) {
    const QString file = Prefs::Settings::FilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    Prefs::Settings::Reload();
}

std::unique_ptr<MainForm> TestLensControl::Connect(const std::string& path) {
    auto f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    f->show();
    SearchNow(f->Core(), SearchArgs(path));
    // Lens detection enables the sections it found a lens for.
    if (!QTest::qWaitFor([&] { return Control<QGroupBox>(*f, "grpFocus")->isEnabled(); }, 10000))
        qWarning("no lens detected");
    return f;
}

void TestLensControl::focusDragMovesTheLens() {
    QVERIFY(m_sim.start({"--lens", "zoom"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QVERIFY(f.Core().Device().Connected());
    QCOMPARE(SimStatus(m_sim, QStringLiteral("focus")), 16383);  // attached at infinity
    // The state the library reports after detection reaches the slider first.
    QTRY_COMPARE_WITH_TIMEOUT(f.Core().Focus().LastValue(), 16383, 5000);

    Control<CustomTrackBar>(f, "trkFocus")->SetValue(16383);
    Drag(Control<CustomTrackBar>(f, "trkFocus"), 16383, 4000, 40);
    const int target = Control<CustomTrackBar>(f, "trkFocus")->Value();
    QVERIFY(std::abs(target - 4000) < 100);
    // The moves sent while the adapter learns are refused; the end of learning
    // sends the slider's position again and the lens goes there.
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")), target, 10000);
    QVERIFY(!f.Core().Focus().NeedToLearnStops());
    QVERIFY(f.Core().Focus().FocusRange().contains(QStringLiteral("fmin:250")));
    QCOMPARE(f.Core().Focus().LastValue(), target);

    // Learned: a drag now moves the lens directly. The simulated motor takes
    // about five seconds for the drag's distance on a loaded machine; the
    // deadline only bounds a lens that never gets there.
    Drag(Control<CustomTrackBar>(f, "trkFocus"), target, 12000, 20);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")),
                              Control<CustomTrackBar>(f, "trkFocus")->Value(), 15000);
}

void TestLensControl::syncFocusReadsTheLens() {
    QVERIFY(m_sim.start({"--lens", "prime"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QTRY_COMPARE_WITH_TIMEOUT(f.Core().Focus().LastValue(), 16383, 5000);
    // The user turns the focus ring by hand; with reporting off the slider
    // knows nothing of it.
    f.Core().Device().DeactivateLibraryFeatures();
    QCOMPARE(m_sim.controlReply(QStringLiteral("focus 5000")), QStringLiteral("ok"));
    QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->Value(), 16383);
    f.Core().Focus().SyncFocus();
    QTRY_COMPARE_WITH_TIMEOUT(Control<CustomTrackBar>(f, "trkFocus")->Value(), 5000, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Focus().DoingFocusSync(), 5000);
    QCOMPARE(f.Core().Focus().LastValue(), 5000);
    // Reading the lens sends nothing back: it stays where the hand left it.
    QVERIFY(f.Core().Focus().NeedToLearnStops());
    QCOMPARE(SimStatus(m_sim, QStringLiteral("focus")), 5000);
}

void TestLensControl::allowControlAndLearningFirst() {
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride(ScriptedLens);
    m_form = Connect(adapter.Path());
    MainForm& f = *m_form;
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isEnabled());
    CommandsUntilFence(f, adapter);

    // Not allowed: the slider moves, nothing is sent, the position is kept.
    Control<CustomCheckBox>(f, "chkEnableFocus")->SetChecked(false);
    Drag(Control<CustomTrackBar>(f, "trkFocus"), 0, 3000, 10);
    QCOMPARE(CommandsUntilFence(f, adapter), QStringList{});
    QCOMPARE(f.Core().Focus().LastValue(), Control<CustomTrackBar>(f, "trkFocus")->Value());

    // Allowing sends the current position at once; the range is not known
    // yet, so learning goes first.
    Control<CustomCheckBox>(f, "chkEnableFocus")->SetChecked(true);
    // (The encoding itself is checked against its table elsewhere.)
    const QString position = QString::fromStdString(FocusCommand(Control<CustomTrackBar>(f, "trkFocus")->Value()));
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{"la", position}));
    // The end of learning reads the range and sends the position once more.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Focus().NeedToLearnStops(), 5000);
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{"fp", position}));
    QCOMPARE(f.Core().Focus().FocusRange(), QStringLiteral("fmin:0 fmax:16383 current:0"));

    // Learned: moves go out alone.
    Control<CustomTrackBar>(f, "trkFocus")->SetValue(0x2000);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{"eh2000,2"}));

    // A lens change asks for learning again: the first move after it sends
    // "la" first. The lines come as the adapter reports a lens change.
    f.Core().Lens()->SpontaneousResponseHandler("Lens Disconnected");
    f.Core().Lens()->SpontaneousResponseHandler("Lens Connected");
    // The detection that the line asks for runs on the device runner.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Runner().Busy(), 10000);
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(f.Core().Focus().NeedToLearnStops());
    CommandsUntilFence(f, adapter);
    Control<CustomTrackBar>(f, "trkFocus")->SetValue(0x1234);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{"la", "eh1234,4"}));
    m_form.reset();
}

void TestLensControl::busyWireWritesTheNewestPosition() {
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride(ScriptedLens);
    m_form = Connect(adapter.Path());
    MainForm& f = *m_form;
    f.Core().Focus().SetNeedToLearnStops(false);
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Runner().Busy(), 10000);
    CommandsUntilFence(f, adapter);

    // Work on the runner holds the wire while the user drags focus and zoom
    // and presses a focus key in between.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto holding = std::make_shared<std::atomic<bool>>(false);
    f.Core().Runner().Submit("held wire", [release, holding](OperationContext& ctx) {
        *holding = true;
        for (int i = 0; i < 2500 && !*release && !ctx.Cancelled(); ++i) ctx.Sleep(2);
    });
    QTRY_VERIFY_WITH_TIMEOUT(holding->load(), 5000);
    const uint64_t merged = f.Core().Runner().IntentsMerged();
    FocusControl& focus = f.Core().Focus();
    for (int v : {0x100, 0x200, 0x300}) focus.MoveTo(v);
    focus.Shortcut(FocusControl::Move::OutFine);
    const int stepped = focus.State().position;
    for (int v : {0x400, 0x500}) focus.MoveTo(v);
    for (int v : {0x1000, 0x2000}) f.Core().Zoom().MoveTo(v);
    *release = true;
    // Only the newest of each run of positions goes out; the key's step
    // keeps its place between them, and nothing is lost or reordered.
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{FocusCommand(0x300).c_str(), FocusCommand(stepped).c_str(),
                                                          FocusCommand(0x500).c_str(), ZoomCommand(0x2000).c_str()}));
    QCOMPARE(f.Core().Runner().IntentsMerged() - merged, uint64_t(4));
    m_form.reset();
}

void TestLensControl::shortcutsFromSettingsFile() {
    Seed(
        "[Settings]\nAutoSearchOnStart=False\nFocusInFineString=Ctrl+Left\nFocusOutCourseString=Ctrl+Shift+Right\n"
        "ApertureOpenString=Alt+O\nApertureCloseString=Alt+C\n");
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride(ScriptedLens);
    m_form = Connect(adapter.Path());
    MainForm& f = *m_form;
    QCOMPARE(f.Core().Settings().applied.focusInFineString, QStringLiteral("Ctrl+Left"));
    QCOMPARE(Control<CustomTrackBar>(f, "trkAperture")->Maximum(), 20);  // from the lens status
    // Learned already, so that only the moves go out.
    f.Core().Focus().SetNeedToLearnStops(false);
    Control<QLineEdit>(f, "txtFocusStep")->setText(QStringLiteral("5"));
    QCOMPARE(f.Core().Focus().FineFocusStep(), 5);  // a range of 16383 counts: one count per unit
    Control<CustomTrackBar>(f, "trkFocus")->SetValue(3);
    CommandsUntilFence(f, adapter);

    // Fine focus-in at 3 with a step of 5 ends at 0; the keys reach the window
    // from whichever control has the keyboard focus.
    Control<QLineEdit>(f, "txtFocusStep")->setFocus();
    QTest::keyClick(Control<QLineEdit>(f, "txtFocusStep"), Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->Value(), 0);
    QTest::keyClick(&f, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->Value(), 50);
    // Aperture: the first move initialises the motor.
    QTest::keyClick(&f, Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(&f, Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(&f, Qt::Key_O, Qt::AltModifier);
    QCOMPARE(Control<CustomTrackBar>(f, "trkAperture")->Value(), 1);
    QCOMPARE(CommandsUntilFence(f, adapter), (QStringList{"eh0000,0", "eh0032,1", "in", "ma1", "ma2", "ma1"}));
    // The step box is the box's own: the keys did not type into it.
    QCOMPARE(Control<QLineEdit>(f, "txtFocusStep")->text(), QStringLiteral("5"));
    m_form.reset();
}

void TestLensControl::zoomGroupFollowsFlags_data() {
    QTest::addColumn<QString>("lens");
    QTest::addColumn<QString>("minZoom");
    QTest::addColumn<QString>("maxZoom");
    QTest::addColumn<bool>("zoomable");
    QTest::newRow("power zoom") << "powerzoom"
                                << "18mm"
                                << "135mm" << true;
    QTest::newRow("prime") << "prime"
                           << "50mm"
                           << "50mm" << false;
}

void TestLensControl::zoomGroupFollowsFlags() {
    QFETCH(QString, lens);
    QFETCH(QString, minZoom);
    QFETCH(QString, maxZoom);
    QFETCH(bool, zoomable);
    QVERIFY(m_sim.start({"--platform", "new", "--lens", lens}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QVERIFY(f.ShowsZoom());
    QVERIFY(Control<QGroupBox>(f, "grpZoom")->isVisibleTo(&f));
    // Detection may still be at it (or run again) when the focus group is on.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(f.Core().Lens()->LensMinZoom()), minZoom, 10000);
    QCOMPARE(QString::fromStdString(f.Core().Lens()->LensMaxZoom()), maxZoom);
    // The library's reports bring the flags word after detection.
    if (zoomable) {
        QTRY_VERIFY_WITH_TIMEOUT(Control<QGroupBox>(f, "grpZoom")->isEnabled(), 5000);
        QCOMPARE(Control<QLabel>(f, "lblWide")->text(), minZoom);
        QCOMPARE(Control<QLabel>(f, "lblTele")->text(), maxZoom);
        // Driving the zoom moves the lens.
        Drag(Control<CustomTrackBar>(f, "trkZoom"), 0, 30000, 10);
        QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("zoom")),
                                  Control<CustomTrackBar>(f, "trkZoom")->Value(), 5000);
        // The adapter withdraws the power zoom: the group goes off.
        QVERIFY(m_sim.control(QStringLiteral("flags 0")));
        QTRY_VERIFY_WITH_TIMEOUT(!Control<QGroupBox>(f, "grpZoom")->isEnabled(), 5000);
        QCOMPARE(Control<QLabel>(f, "lblWide")->text(), QStringLiteral("Wide"));
        QVERIFY(m_sim.control(QStringLiteral("flags off")));
        QTRY_VERIFY_WITH_TIMEOUT(Control<QGroupBox>(f, "grpZoom")->isEnabled(), 5000);
    } else {
        // Even an adapter that says the zoom may be driven does not enable it.
        QVERIFY(m_sim.control(QStringLiteral("flags 2000")));
        QTRY_COMPARE_WITH_TIMEOUT(f.Core().Lens()->Flags(), 0x2000u, 5000);
        QVERIFY(!Control<QGroupBox>(f, "grpZoom")->isEnabled());
        QCOMPARE(Control<QLabel>(f, "lblTele")->text(), QStringLiteral("Tele"));
    }
}

QTEST_MAIN(TestLensControl)
void TestLensControl::focusReportsPaintOncePerFrame() {
    m_form = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    MainForm& f = *m_form;
    QVERIFY(QTest::qWaitFor([&] { return f.StartUpDone(); }, 10000));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    auto* slider = Control<CustomTrackBar>(f, "trkFocus");
    PaintCounter counter;
    slider->installEventFilter(&counter);
    QTest::qWait(100);

    // A report moves the slider without painting it there and then; the
    // reports handled together are painted once, at the newest position.
    counter.paints = 0;
    for (int i = 1; i <= 20; ++i) f.Core().Focus().HandleReport(i * 100);
    QCOMPARE(counter.paints, 0);
    QCOMPARE(slider->Value(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(counter.paints, 1, 2000);
    QTest::qWait(50);
    QCOMPARE(counter.paints, 1);

    // Reports handled one by one, as they arrive, with the window's events
    // in between: no more than one paint a frame (16 ms), however fast they come.
    counter.paints = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= 200; ++i) {
        f.Core().Focus().HandleReport(4000 + i * 10);
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    QVERIFY2(counter.paints >= 1 && counter.paints <= t.elapsed() / 16 + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(t.elapsed())));
    m_form.reset();
}

#include "test_lenscontrol.moc"
