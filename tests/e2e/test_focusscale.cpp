// The real main window, offscreen, learning a lens's focus scale from the
// simulated adapter and keeping focus and aperture presets: learning draws
// the labels and stores the scale, the next detection of the lens loads it,
// cancelling stops listening, a lens without a scale says so, a scale from
// the command line's file is drawn but not kept, and presets survive a
// restart, are kept per adapter and move the lens when recalled. A scripted
// adapter with a scale of its own draws the labels for the screenshots.
#include <QtTest>

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "app/appsettings.h"
#include "app/settings.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/presets.h"
#include "tests/support/formaccess.h"
#include "tests/support/mainformtestaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"
#include "ui/largestatusview.h"

using namespace TOVLensController;

namespace {

std::vector<std::string> SearchArgs(const std::string& path) { return {"-p" + path, "-b", "115200"}; }

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The labels of the drawn scale ("lblDistance" + the stop's index), in stop order.
QList<QLabel*> DistanceLabels(MainForm& f) {
    QList<QLabel*> out;
    static const QRegularExpression name(QStringLiteral("^lblDistance\\d+$"));
    for (QLabel* l : Control<QGroupBox>(f, "grpFocus")->findChildren<QLabel*>(name))
        if (l->isVisible()) out << l;
    std::sort(out.begin(), out.end(),
              [](QLabel* a, QLabel* b) { return a->objectName().mid(11).toInt() < b->objectName().mid(11).toInt(); });
    return out;
}

// What a new run would find in the settings file.
bool ScaleStored(const QString& lensName) {
    return Prefs::Store(Prefs::Settings::FilePath()).AreLensParmsStored(QStringLiteral("User:>") + lensName + "<");
}
bool AnyScaleStored(const QString& lensName) {
    return ScaleStored(lensName) || ScaleStored(QString(lensName).remove(QStringLiteral("Canon ")));
}
std::optional<QStringList> StoredFocusPresets() {
    return Prefs::Store(Prefs::Settings::FilePath()).RetrieveFocusPresetsCollection();
}

// Answers the next message box with `button` and records what it said.
struct BoxAnswer {
    QString title, text;
    bool seen = false;
};
void AnswerNextBox(BoxAnswer& answer, QMessageBox::StandardButton button) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &answer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer.title = box->windowTitle();
        answer.text = box->text();
        answer.seen = true;
        if (QAbstractButton* b = box->button(button)) b->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

void Click(MainForm& f, const char* name) { Control<CustomButton>(f, name)->click(); }

// A scale with its infinity stop well before the end of the focus range,
// behind a scripted adapter: raw positions 1000 .. 7000 of fmax 9192.
std::optional<std::vector<ScriptedAdapter::Reply>> ScaleLens(const std::string& c) {
    using Replies = std::vector<ScriptedAdapter::Reply>;
    if (c == "lp" || c == "lc") return Replies{{"1"}};
    if (c == "dz") return Replies{{"50mm,50mm"}};
    if (c == "ls") return Replies{{"50mm,f18,20,f220"}};
    if (c == "fp") return Replies{{"fmin:0 fmax:9192 current:0"}};
    if (c == "la") return Replies{{"DONE:LA", 100}};
    if (c == "ds1") {
        Replies r{{"OK"}};
        const int stops[][2] = {{45, 1000},  {60, 1900},  {80, 2700},   {120, 3500},
                                {200, 4300}, {500, 5200}, {1500, 6100}, {65535, 7000}};
        int delay = 20;
        for (const auto& s : stops) {
            char line[40];
            std::snprintf(line, sizeof line, "$:%X:%X:%X", s[0], s[0], s[1]);
            r.push_back({line, delay += 10});
        }
        r.push_back({"$:DONE", delay + 10});
        return r;
    }
    if (c.rfind("eh", 0) == 0 || c == "gs") return Replies{};
    if (c.rfind("ma", 0) == 0 || c == "in" || c.rfind("sm", 0) == 0 || c.rfind("sr", 0) == 0 ||
        c.rfind("se9", 0) == 0 || c.rfind("mm", 0) == 0)
        return Replies{{"OK"}};
    return std::nullopt;
}

}  // namespace

class TestFocusScale : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void learnDrawsStoresAndReloads();
    void cancelStopsListening();
    void unfinishedCollectionIsAbandoned();
    void lensWithoutScale_data();
    void lensWithoutScale();
    void scaleFromFileIsNotStored();
    void presetsPerAdapterAndRestart();
    void drawnScaleScreenshots();

private:
    std::unique_ptr<MainForm> Connect(const std::string& path, std::vector<std::string> args = {});
    void Seed(const QByteArray& text);
    // Learns the scale through the button and waits for the end.
    bool Learn(MainForm& f);

    QTemporaryDir m_configHome;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestFocusScale::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    Seed("[Settings]\nAutoSearchOnStart=False\nDistanceUnits=m\n");
}

void TestFocusScale::cleanup() {
    m_form.reset();
    m_sim.stop();
    Seed("[Settings]\nAutoSearchOnStart=False\nDistanceUnits=m\n");
}

void TestFocusScale::Seed(const QByteArray& text) {
    const QString file = Prefs::Settings::FilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    Prefs::Settings::Reload();
}

std::unique_ptr<MainForm> TestFocusScale::Connect(const std::string& path, std::vector<std::string> args) {
    args.push_back("-noautodetect");
    auto f = std::make_unique<MainForm>(args);
    if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    f->show();
    SearchNow(f->Core(), SearchArgs(path));
    if (!QTest::qWaitFor([&] { return Control<QGroupBox>(*f, "grpFocus")->isEnabled(); }, 10000))
        qWarning("no lens detected");
    return f;
}

bool TestFocusScale::Learn(MainForm& f) {
    Click(f, "cmdDistanceStops");
    if (!f.Core().FocusScale().Gathering() && DistanceLabels(f).isEmpty()) return false;
    const bool ended = QTest::qWaitFor([&] { return !f.Core().FocusScale().Gathering(); }, 10000);
    if (!ended || !f.Core().FocusScale().State().drawn)
        qWarning("learning ended: %d, drawn: %d, range %s, stops %d", ended, f.Core().FocusScale().State().drawn,
                 qPrintable(f.Core().Focus().FocusRange()), int(f.Core().FocusScale().State().stops.size()));
    return ended && f.Core().FocusScale().State().drawn;
}

void TestFocusScale::learnDrawsStoresAndReloads() {
    QVERIFY(m_sim.start({"--lens", "prime"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    const QString lens = QString::fromStdString(f.Core().Lens()->CurrentLensName());
    QVERIFY(!lens.isEmpty());
    QVERIFY(DistanceLabels(f).isEmpty());

    Click(f, "cmdDistanceStops");
    QVERIFY(f.Core().FocusScale().Gathering());
    QCOMPARE(Control<CustomButton>(f, "cmdDistanceStops")->text(), QStringLiteral("Cancel Learning"));
    QCOMPARE(Control<QLabel>(f, "lblCollimationInstructions")->text(), QStringLiteral("Learning Focus Scale..."));
    QVERIFY(!Control<CustomButton>(f, "cmdFocusPreset")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().FocusScale().Gathering(), 10000);
    QCOMPARE(Control<CustomButton>(f, "cmdDistanceStops")->text(), QStringLiteral("Learn Focus Scale"));
    QVERIFY(Control<CustomButton>(f, "cmdFocusPreset")->isVisible());

    // Drawn: the first stop (35 cm) at the slider's left end, infinity last.
    const FocusScaleState& s = f.Core().FocusScale().State();
    QVERIFY(s.drawn);
    QVERIFY(s.stops.size() > 5);
    QCOMPARE(s.stops.front().focusPosition, 0);
    QVERIFY(s.stops.back().IsInfinity());
    const QList<QLabel*> labels = DistanceLabels(f);
    QCOMPARE(labels.front()->text(), QStringLiteral("0.35"));
    QCOMPARE(labels.back()->text(), QStringLiteral("\u221E"));
    QVERIFY(!Control<QLabel>(f, "lblMinFocus")->isVisible());
    auto* trk = Control<CustomTrackBar>(f, "trkFocus");
    QCOMPARE(trk->TickSource(), CustomTrackBarTickSource::FromArray);
    QCOMPARE(trk->CustomTickArray()->size(), s.stops.size());

    // Kept in the settings file at once, under the lens's name.
    QVERIFY(ScaleStored(lens));

    // The read-out follows the slider through the scale. (The range counts
    // as learned: a lens learning its range answers no focus-range query,
    // and a scale learned meanwhile could not be drawn.)
    f.Core().Focus().SetNeedToLearnStops(false);
    trk->SetValue(0);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(Control<QLineEdit>(f, "txtFocusDistance")->text(), QStringLiteral("0.350m"));
    trk->SetValue(16383);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(Control<QLineEdit>(f, "txtFocusDistance")->text(), QStringLiteral("\u221E"));
    // The large status window shows the same, infinity in its large form.
    f.ShowLargeStatusWindow();
    QCOMPARE(f.LargeStatusWindow()->lblFocusDistance->text(), QStringLiteral("\u221E"));
    QCOMPARE(f.LargeStatusWindow()->lblFocusDistance->font().pointSize(), 80);
    trk->SetValue(0);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(f.LargeStatusWindow()->lblFocusDistance->text(), QStringLiteral("0.350m"));
    QCOMPARE(f.LargeStatusWindow()->lblFocusDistance->font().pointSize(), 48);
    QVERIFY(f.LargeStatusWindow()->lblFocusDistance->font().bold());

    // Feet chosen in the preferences: the labels and the read-out change
    // units, the stops stay where they are.
    SettingsDictionary settings = Prefs::Settings::RetrieveSettings();
    ChangeSetting(&settings, QStringLiteral("DistanceUnits"), QStringLiteral("f"));
    Prefs::Settings::SetSettings(settings);
    MainFormTestAccess::ReapplySettings(f);
    QCOMPARE(DistanceLabels(f).front()->text(), QStringLiteral("1.15"));
    QCOMPARE(DistanceLabels(f).size(), labels.size());
    QCOMPARE(Control<QLineEdit>(f, "txtFocusDistance")->text(), QStringLiteral("1.15ft"));
    ChangeSetting(&settings, QStringLiteral("DistanceUnits"), QStringLiteral("m"));
    Prefs::Settings::SetSettings(settings);
    MainFormTestAccess::ReapplySettings(f);
    QCOMPARE(DistanceLabels(f).front()->text(), QStringLiteral("0.35"));

    // Learning again asks before the stored scale is replaced; Cancel keeps
    // it. (The adapter's "$:DONE" trails the infinity stop by one line time;
    // a request sent before it arrived would cancel instead.)
    QTest::qWait(200);
    BoxAnswer answer;
    AnswerNextBox(answer, QMessageBox::Cancel);
    QVERIFY(Learn(f));
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("Focus Scale Already Stored"));

    // A new run detects the same lens and draws its stored scale unasked.
    const std::vector<DistanceStop> learned = s.stops;
    m_form.reset();
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& g = *m_form;
    QTRY_VERIFY_WITH_TIMEOUT(g.Core().FocusScale().State().drawn, 5000);
    QCOMPARE(g.Core().FocusScale().State().stops.size(), learned.size());
    for (std::size_t i = 0; i < learned.size(); ++i) {
        QCOMPARE(g.Core().FocusScale().State().stops[i].focusPosition, learned[i].focusPosition);
        QCOMPARE(g.Core().FocusScale().State().stops[i].distance2, learned[i].distance2);
    }
    QCOMPARE(DistanceLabels(g).size(), labels.size());
}

void TestFocusScale::cancelStopsListening() {
    QVERIFY(m_sim.start({"--lens", "prime"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    Click(f, "cmdDistanceStops");
    QVERIFY(f.Core().FocusScale().Gathering());
    Click(f, "cmdDistanceStops");
    QVERIFY(!f.Core().FocusScale().Gathering());
    QCOMPARE(Control<CustomButton>(f, "cmdDistanceStops")->text(), QStringLiteral("Learn Focus Scale"));
    // The adapter's end of the list, should it still come, draws nothing.
    f.Core().Lens()->SpontaneousResponseHandler("$:DONE");
    QTest::qWait(500);
    QVERIFY(!f.Core().FocusScale().State().drawn);
    QVERIFY(DistanceLabels(f).isEmpty());
    QVERIFY(!AnyScaleStored(QString::fromStdString(f.Core().Lens()->CurrentLensName())));
}

void TestFocusScale::unfinishedCollectionIsAbandoned() {
    // An older library: the poll ticks every 100 ms, so its 120-tick limit
    // comes after about 12 s.
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    ScriptedAdapter::Model model = adapter.GetModel();
    model.libraryVersion = 17;
    model.libraryName = "TOV_LC540_C2_V17A";
    adapter.SetModel(model);
    adapter.SetOverride(ScaleLens);
    m_form = Connect(adapter.Path());
    MainForm& f = *m_form;
    QVERIFY(!f.Core().Device().NewLibraryFeatures());
    // The adapter starts a read of its own (its button) and never ends it.
    adapter.Send("$:2D:2D:3E8");
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().FocusScale().Gathering(), 5000);
    QCOMPARE(Control<CustomButton>(f, "cmdDistanceStops")->text(), QStringLiteral("Cancel Learning"));
    adapter.Send("$:64:64:1388");
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().FocusScale().Gathering(), 60000);
    // Given up quietly: no box, nothing drawn or kept, the display back.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!f.Core().FocusScale().State().drawn);
    QVERIFY(DistanceLabels(f).isEmpty());
    QVERIFY(!AnyScaleStored(QString::fromStdString(f.Core().Lens()->CurrentLensName())));
    QCOMPARE(Control<CustomButton>(f, "cmdDistanceStops")->text(), QStringLiteral("Learn Focus Scale"));
    QVERIFY(Control<CustomButton>(f, "cmdFocusPreset")->isVisible());
}

void TestFocusScale::lensWithoutScale_data() {
    QTest::addColumn<QString>("lens");
    QTest::addColumn<QString>("text");
    QTest::newRow("ERR25") << "noscale"
                           << "This lens does not report a focus scale.";
    QTest::newRow("ERR26") << "slowscale"
                           << "This lens does not work well in fast stop collection mode; try normal mode.";
}

void TestFocusScale::lensWithoutScale() {
    QFETCH(QString, lens);
    QFETCH(QString, text);
    QVERIFY(m_sim.start({"--lens", lens}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    BoxAnswer answer;
    AnswerNextBox(answer, QMessageBox::Ok);
    Click(f, "cmdDistanceStops");
    QTRY_VERIFY_WITH_TIMEOUT(answer.seen, 5000);
    QCOMPARE(answer.title, QStringLiteral("Focus Scale Error"));
    QCOMPARE(answer.text, text);
    QVERIFY(!f.Core().FocusScale().Gathering());
    QVERIFY(!f.Core().FocusScale().State().drawn);
    QVERIFY(Control<CustomButton>(f, "cmdFocusPreset")->isVisible());
}

void TestFocusScale::scaleFromFileIsNotStored() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("scale.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("$:2D:2D:0\n$:64:64:1F40\n$:FFFF:FFFF:3E80\n");
    file.close();
    QVERIFY(m_sim.start({"--lens", "prime"}));
    m_form = Connect(m_sim.ptyPath().toStdString(), {"-distance" + file.fileName().toStdString()});
    MainForm& f = *m_form;
    QVERIFY(f.Core().SimulatedDistanceStops());
    QCOMPARE(f.Core().SimulatedDistanceStops()->size(), 3);
    // The first move would learn the range; with the file it draws the file's scale.
    auto* trk = Control<CustomTrackBar>(f, "trkFocus");
    trk->SetValue(4000);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QVERIFY(f.Core().FocusScale().State().drawn);
    // Stops 0, 8000 and 16000 of fmax 16050: positions scaled by 16383 / 16050.
    QCOMPARE(f.Core().FocusScale().State().stops[1].focusPosition, 8000 * 16383 / 16050);
    QCOMPARE(f.Core().Focus().FocusRange(), QStringLiteral("fmax:16050"));
    QVERIFY(!AnyScaleStored(QString::fromStdString(f.Core().Lens()->CurrentLensName())));
    trk->SetValue(0);
    f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
    QCOMPARE(Control<QLineEdit>(f, "txtFocusDistance")->text(), QStringLiteral("0.450m"));
}

void TestFocusScale::presetsPerAdapterAndRestart() {
    QVERIFY(m_sim.start({"--lens", "prime", "--serial", "111"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    {
        MainForm& f = *m_form;
        // A detection may run once more as the adapter reports the lens.
        QTRY_VERIFY_WITH_TIMEOUT(
            Control<CustomButton>(f, "cmdRecallFocus")->isVisible() && !f.Core().Lens()->DetectingLens(), 5000);
        QVERIFY(!Control<CustomButton>(f, "cmdRecallFocus")->isEnabled());
        QVERIFY(!f.findChild<QLabel*>(QStringLiteral("focus preset")));
        f.Core().Focus().SetNeedToLearnStops(false);
        Control<CustomTrackBar>(f, "trkFocus")->SetValue(0);
        Click(f, "cmdFocusPreset");  // position 0 is kept as 1
        Control<CustomTrackBar>(f, "trkFocus")->SetValue(6000);
        Click(f, "cmdFocusPreset");  // replaces it
        Control<CustomTrackBar>(f, "trkAperture")->SetValue(3);
        Click(f, "cmdAperturePreset");
        QCOMPARE(f.Core().Presets().State().focus, std::optional<int>(6000));
        QVERIFY(Control<CustomButton>(f, "cmdRecallFocus")->isEnabled());
        auto* mark = Control<QLabel>(f, "focus preset");
        QVERIFY(mark && mark->isVisible());
        QCOMPARE(mark->text(), QStringLiteral("v"));
        QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->CustomTickArray2(), std::optional(std::vector<int>{6000}));
        QVERIFY(Control<QLabel>(f, "aperture preset"));
        QDir().mkpath(QStringLiteral("/tmp/h21"));
        Control<QGroupBox>(f, "grpFocus")->grab().save(QStringLiteral("/tmp/h21/preset-focus.png"));
        Control<QGroupBox>(f, "grpAperture")->grab().save(QStringLiteral("/tmp/h21/preset-aperture.png"));
    }
    // A new run (the store is written at shut-down) on the same adapter.
    m_form.reset();
    m_form = Connect(m_sim.ptyPath().toStdString());
    {
        MainForm& f = *m_form;
        QTRY_COMPARE_WITH_TIMEOUT(f.Core().Presets().State().focus, std::optional<int>(6000), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(f.Core().Presets().State().aperture, std::optional<int>(3), 5000);
        QVERIFY(Control<CustomButton>(f, "cmdRecallFocus")->isEnabled());
        // Recall moves the lens.
        f.Core().Focus().SetNeedToLearnStops(false);
        Control<CustomTrackBar>(f, "trkFocus")->SetValue(12000);
        f.Core().Focus().MoveTo(Control<CustomTrackBar>(f, "trkFocus")->Value());
        QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")), 12000, 5000);
        Click(f, "cmdRecallFocus");
        QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->Value(), 6000);
        QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")), 6000, 5000);
    }
    // Another adapter with the same lens has presets of its own: none yet.
    m_form.reset();
    m_sim.stop();
    QVERIFY(m_sim.start({"--lens", "prime", "--serial", "222"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().serialNumber).trimmed().isEmpty(), false);
    QCOMPARE(f.Core().Presets().State().focus, std::nullopt);
    QVERIFY(!Control<CustomButton>(f, "cmdRecallFocus")->isEnabled());
    QVERIFY(!f.findChild<QLabel*>(QStringLiteral("focus preset")));
    Click(f, "cmdRecallFocus");  // disabled: nothing moves
    // Both adapters' keys in the file: the first one's preset only.
    const auto presets = StoredFocusPresets();
    QVERIFY(presets);
    QCOMPARE(presets->size(), 1);
    QVERIFY(presets->front().startsWith(QStringLiteral("UserFocus:>111_") +
                                        QString::fromStdString(f.Core().Lens()->CurrentLensName()) + "<"));
}

void TestFocusScale::drawnScaleScreenshots() {
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride(ScaleLens);
    for (const char* units : {"m", "f"}) {
        Seed(QByteArray("[Settings]\nAutoSearchOnStart=False\nFocusOutCourseString=Ctrl+Shift+Right\n"
                        "DistanceUnits=") +
             units + "\n");
        m_form = Connect(adapter.Path());
        MainForm& f = *m_form;
        QVERIFY(Learn(f));
        const QList<QLabel*> labels = DistanceLabels(f);
        // Raw 1000 .. 7000 of fmax 9192: the infinity stop at 11999.
        QCOMPARE(f.Core().FocusScale().State().stops.back().focusPosition, (7000 - 1000) * 16383 / 8192);
        QCOMPARE(labels.size(), 8);
        QCOMPARE(labels[0]->text(), QString::fromLatin1(units[0] == 'm' ? "0.45" : "1.48"));
        auto* trk = Control<CustomTrackBar>(f, "trkFocus");
        auto* bar = Control<QLabel>(f, "lblInfinityFocusBar");
        QVERIFY(bar->isVisible());
        QVERIFY(bar->geometry().left() >= labels.back()->geometry().center().x() - 1);
        for (int i = 0; i < labels.size(); ++i) {
            // No label runs into the handle standing at its stop, nor into its neighbour.
            const int value = f.Core().FocusScale().State().stops[static_cast<std::size_t>(i)].focusPosition;
            trk->SetValue(value);
            const QRect handle(
                trk->mapTo(trk->parentWidget(),
                           QPoint(trk->GetPixelPositionFromValue(value) - trk->SliderButtonSize().width() / 2, 0)),
                trk->SliderButtonSize());
            QVERIFY2(!labels[i]->geometry().intersects(handle), qPrintable(labels[i]->text()));
            if (i > 0) QVERIFY(!labels[i]->geometry().intersects(labels[i - 1]->geometry()));
        }
        // A shortcut moves focus by a coarse step (10 x 2 units for 9192
        // counts): 20 of the 1799 units from 45 cm to 60 cm.
        trk->SetValue(0);
        QTest::keyClick(&f, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(trk->Value(), 20);
        QCOMPARE(Control<QLineEdit>(f, "txtFocusDistance")->text(),
                 QString::fromLatin1(units[0] == 'm' ? "0.452m" : "1.48ft"));
        trk->SetValue(8000);
        QDir().mkpath(QStringLiteral("/tmp/h21"));
        const QString path = QStringLiteral("/tmp/h21/focusscale-%1.png").arg(QLatin1String(units));
        QVERIFY(Control<QGroupBox>(f, "grpFocus")->grab().save(path));
        m_form.reset();
    }
}

QTEST_MAIN(TestFocusScale)
#include "test_focusscale.moc"
