// The focus, aperture and zoom controllers on their own widgets, with a
// recording command channel and a window stand-in: which commands a user
// action sends, in which order, and what the adapter's reports do.
#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <map>

#include "device/commandchannel.h"
#include "lens/aperturecontrol.h"
#include "lens/aperturerules.h"
#include "lens/focuscontrol.h"
#include "lens/lenscontrolhost.h"
#include "lens/zoomcontrol.h"
#include "tests/support/lenscontroltestaccess.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"

namespace {

// Records every command; answers the ones it has an answer for.
class RecordingChannel : public CommandChannel {
public:
    std::vector<std::string> sent;
    std::map<std::string, std::string> answers;

    void SendCommand(const std::string& command, int) override { sent.push_back(command); }
    void SendCommandWithNoResponse(const std::string& command, bool) override { sent.push_back(command); }
    std::string SendCommandWithSingleLineResponse(const std::string& command, int) override {
        sent.push_back(command);
        const auto it = answers.find(command);
        return it == answers.end() ? std::string() : it->second;
    }
    bool WaitForResponses(const std::vector<std::string>&, int) override { return false; }
    bool InResponses(const std::string&) override { return false; }
    std::vector<std::string> ReturnedLines() override { return {}; }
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
    QString largeAperture;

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
    void ShowLargeStatusAperture(const QString& text) override { largeAperture = text; }
    void ShowLargeStatusFocalLength(const QString&) override {}
    void RefreshAperturePresetMark() override {}
    void PumpEvents() override {}
    void Log(const std::string&, int) override {}
};

// The three sections' widgets and state, wired as the window wires them.
struct Sections {
    RecordingChannel channel;
    WindowStandIn host;

    QWidget window;
    CustomTrackBar* trkFocus = new CustomTrackBar(&window);
    CustomCheckBox* chkEnableFocus = new CustomCheckBox(QStringLiteral("Allow Control"), &window);
    QLineEdit* txtFocusStep = new QLineEdit(QStringLiteral("1"), &window);
    QGroupBox* grpAperture = new QGroupBox(&window);
    CustomTrackBar* trkAperture = new CustomTrackBar(grpAperture);
    QLabel* lblMaxAperture = new QLabel(grpAperture);
    QLabel* lblMinAperture = new QLabel(grpAperture);
    CustomCheckBox* chkAllowAperture = new CustomCheckBox(QStringLiteral("Allow Control"), grpAperture);
    QGroupBox* grpZoom = new QGroupBox(&window);
    CustomTrackBar* trkZoom = new CustomTrackBar(grpZoom);
    QLabel* lblWide = new QLabel(QStringLiteral("Wide"), grpZoom);
    QLabel* lblTele = new QLabel(QStringLiteral("Tele"), grpZoom);
    CustomCheckBox* chkAllowZoom = new CustomCheckBox(QStringLiteral("Allow Control"), grpZoom);
    QLineEdit* txtCurrentZoom = new QLineEdit(&window);
    QLineEdit* txtCurrentZoom2 = new QLineEdit(grpZoom);

    FocusControl focus{channel, host, {trkFocus, chkEnableFocus, txtFocusStep}};
    ApertureControl aperture{
        channel, host, {grpAperture, trkAperture, lblMaxAperture, lblMinAperture, chkAllowAperture}, 1.0};
    ZoomControl zoom{channel,
                     host,
                     aperture,
                     focus,
                     {grpZoom, trkZoom, lblWide, lblTele, chkAllowZoom, txtCurrentZoom, txtCurrentZoom2, trkAperture,
                      lblMaxAperture, lblMinAperture}};

    // The controllers' state, as the tests look at and arrange it.
    int& lastFocusValue = LensControlTestAccess::State(focus).lastFocusValue;
    QString& focusRange = LensControlTestAccess::State(focus).focusRange;
    bool& needToLearnStops = LensControlTestAccess::State(focus).needToLearnStops;
    bool& disableFocusUpdate = LensControlTestAccess::State(focus).disableFocusUpdate;
    bool& doingFocusSync = LensControlTestAccess::State(focus).doingFocusSync;
    int& fineFocusStep = LensControlTestAccess::State(focus).fineFocusStep;
    std::atomic<int>& throttle = LensControlTestAccess::Throttle(aperture);
    bool& needToInitialize = LensControlTestAccess::State(aperture).needToInitialize;
    bool& disableApertureUpdate = LensControlTestAccess::State(aperture).disableUpdate;
    int& lastHighlighted = LensControlTestAccess::State(aperture).lastHighlightedLabel;
    int& selectedAperture = LensControlTestAccess::State(aperture).selectedAperture;
    bool& shrunk = LensControlTestAccess::State(aperture).lastApertureLabelWasShrunk;

    Sections() {
        window.resize(800, 600);
        grpAperture->setGeometry(0, 0, 764, 124);
        trkAperture->setGeometry(17, 24, 730, 64);
        trkAperture->SetTickSpacing(2);
        lblMinAperture->resize(40, 16);
        trkFocus->SetMaximum(16383);
        trkZoom->SetMaximum(65535);
        chkEnableFocus->SetChecked(true);
        chkAllowAperture->SetChecked(true);
        chkAllowZoom->SetChecked(true);
        QObject::connect(txtFocusStep, &QLineEdit::textChanged, [this] { focus.StepSizeManagement(); });
        QObject::connect(chkEnableFocus, &CustomCheckBox::CheckedChanged, [this] { focus.AllowChanged(); });
    }
};

}  // namespace

class TestLensControls : public QObject {
    Q_OBJECT
private slots:
    void focusMoveLearnsFirstUntilLearningEnds();
    void learnCompleteReadsRangeAndReturnsLens();
    void syncFocusEndsWithoutReturningLens();
    void allowControlFocus();
    void simulatedFocusScale();
    void focusReportMovesSliderWithoutEcho();
    void stepBoxClampsAndScales();
    void focusShortcutsStayInRange();
    void apertureReports_data();
    void apertureReports();
    void apertureThrottleAndRelease_data();
    void apertureThrottleAndRelease();
    void apertureNeedsConnectionAndNoLensError();
    void apertureShortcutsAndInitialize();
    void labelsAndNarrowestStepAside();
    void lensStatusShownOnceAndBadReadingsDetectAgain();
    void zoomCommandAndGroup();
};

void TestLensControls::focusMoveLearnsFirstUntilLearningEnds() {
    Sections s;
    s.trkFocus->SetValue(0x1234);
    s.focus.Update();
    QCOMPARE(s.channel.Sent(), (QStringList{"la", "eh1234,4"}));
    QCOMPARE(s.host.holdOffs, 1);
    QCOMPARE(s.lastFocusValue, 0x1234);
    // Until the adapter says learning is done, every move asks again.
    s.trkFocus->SetValue(0);
    s.focus.Update();
    QCOMPARE(s.channel.Sent().mid(2), (QStringList{"la", "eh0000,0"}));
    QVERIFY(s.host.stopwatchRestarts >= 2);
}

void TestLensControls::learnCompleteReadsRangeAndReturnsLens() {
    Sections s;
    s.channel.answers["\rfp"] = "fmin:100 fmax:8292 current:50";
    s.trkFocus->SetValue(16383);
    s.focus.HandleLearnComplete();
    QCOMPARE(s.channel.Sent(), (QStringList{"\rfp", "eh3fff,c"}));
    QCOMPARE(s.focusRange, QStringLiteral("fmin:100 fmax:8292 current:50"));
    QCOMPARE(s.fineFocusStep, 2);
    QCOMPARE(s.trkFocus->SmallChange(), 2);
    QVERIFY(!s.needToLearnStops);
    QCOMPARE(s.host.restarts, 1);
    QCOMPARE(s.lastFocusValue, 16383);
    // A silent adapter is asked 20 times, then the step is the plain number.
    Sections quiet;
    quiet.focus.GetFocusRange();
    QCOMPARE(quiet.channel.sent.size(), std::size_t(20));
    quiet.channel.answers["\rfp"] = "ERR21";
    quiet.channel.sent.clear();
    quiet.focus.GetFocusRange();
    QCOMPARE(quiet.channel.sent.size(), std::size_t(1));
}

void TestLensControls::syncFocusEndsWithoutReturningLens() {
    Sections s;
    s.focus.SyncFocus();
    QCOMPARE(s.channel.Sent(), (QStringList{"la3", "gs"}));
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

void TestLensControls::allowControlFocus() {
    Sections s;
    s.needToLearnStops = false;
    s.chkEnableFocus->SetChecked(false);
    s.trkFocus->SetValue(5000);
    s.focus.Update();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.lastFocusValue, 5000);  // follows the slider all the same
    // Checking the box sends the current position at once.
    s.chkEnableFocus->SetChecked(true);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh1388,2"}));
    // Without an adapter nothing is sent and nothing remembered.
    s.host.connected = false;
    s.channel.sent.clear();
    s.trkFocus->SetValue(6000);
    s.focus.Update();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.lastFocusValue, 5000);
}

void TestLensControls::simulatedFocusScale() {
    // A focus scale from a file shows distances with no adapter at all.
    Sections s;
    s.host.simulatedScale = true;
    s.host.connected = false;
    s.trkFocus->SetValue(700);
    s.focus.Update();
    QCOMPARE(s.host.lastReadout, 700);
    QVERIFY(s.channel.sent.empty());
    // Learning builds the scale from the file instead of asking the lens.
    s.host.connected = true;
    s.trkFocus->SetValue(800);
    s.focus.Update();
    QCOMPARE(s.host.simulatedScaleBuilt, 1);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh0320,1"}));
    QCOMPARE(s.host.holdOffs, 0);
}

void TestLensControls::focusReportMovesSliderWithoutEcho() {
    Sections s;
    s.focus.HandleReport("%:0800");
    QCOMPARE(s.trkFocus->Value(), 0x800);
    QCOMPARE(s.lastFocusValue, 0x800);
    QCOMPARE(s.host.lastReadout, 0x800);
    QVERIFY(!s.disableFocusUpdate);
    QVERIFY(s.channel.sent.empty());
    // A value that does not parse changes nothing.
    s.focus.HandleReport("%:zz");
    QCOMPARE(s.trkFocus->Value(), 0x800);
    QCOMPARE(s.lastFocusValue, 0x800);
}

void TestLensControls::stepBoxClampsAndScales() {
    Sections s;
    s.focusRange = QStringLiteral("fmin:100 fmax:8292");
    s.txtFocusStep->setText(QStringLiteral("250"));
    QCOMPARE(s.txtFocusStep->text(), QStringLiteral("200"));
    QCOMPARE(s.fineFocusStep, 400);  // 16383 / 8192 x 200, computed for 200
    QCOMPARE(s.trkFocus->SmallChange(), 400);
    s.txtFocusStep->setText(QStringLiteral("-1"));
    QCOMPARE(s.txtFocusStep->text(), QStringLiteral("1"));
    QCOMPARE(s.fineFocusStep, 2);
}

void TestLensControls::focusShortcutsStayInRange() {
    Sections s;
    s.needToLearnStops = false;
    s.fineFocusStep = 5;
    s.trkFocus->SetValue(3);
    s.focus.Shortcut(FocusControl::Move::InFine);
    QCOMPARE(s.trkFocus->Value(), 0);
    s.focus.Shortcut(FocusControl::Move::OutCoarse);
    QCOMPARE(s.trkFocus->Value(), 50);
    s.trkFocus->SetValue(16380);
    s.focus.Shortcut(FocusControl::Move::OutFine);
    QCOMPARE(s.trkFocus->Value(), 16383);
    QCOMPARE(s.channel.Sent(), (QStringList{"eh0000,0", "eh0032,1", "eh3fff,c"}));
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
    s.trkAperture->SetMaximum(28);
    s.aperture.CreateLabels(28, 32.0);
    s.trkAperture->SetValue(5);
    s.needToInitialize = false;
    s.aperture.HandleReport(line.toStdString());
    QCOMPARE(s.trkAperture->Value(), slider);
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
    s.needToInitialize = false;
    s.trkAperture->SetMaximum(20);
    for (int i = 0; i < 100; ++i) {
        s.trkAperture->SetValue(i % 20);
        s.aperture.Scroll();
    }
    QCOMPARE(int(s.channel.sent.size()), sentByScroll);
    s.channel.sent.clear();
    s.aperture.Released();
    QCOMPARE(int(s.channel.sent.size()), sentByRelease);
    if (revision < 18) {
        // The final position goes out whatever the throttle said.
        QCOMPARE(s.throttle.load(), 205);
        QCOMPARE(s.channel.Sent(), (QStringList{"ma19"}));
    } else {
        QCOMPARE(s.throttle.load(), 300);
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
    s.chkAllowAperture->SetChecked(false);
    s.aperture.Update();
    QVERIFY(s.channel.sent.empty());
    s.host.connected = false;
    s.chkAllowAperture->SetChecked(true);
    s.aperture.Update();
    QVERIFY(s.channel.sent.empty());
    QCOMPARE(s.host.detections, 1);
}

void TestLensControls::apertureShortcutsAndInitialize() {
    Sections s;
    s.trkAperture->SetMaximum(20);
    s.needToInitialize = false;
    // Opening at position 0 sends the position again without moving.
    s.aperture.StepBy(-1);
    s.aperture.StepBy(+1);
    s.trkAperture->SetValue(20);
    s.aperture.StepBy(+1);
    QCOMPARE(s.channel.Sent(), (QStringList{"ma0", "ma1", "ma20"}));
    s.channel.sent.clear();
    s.aperture.Initialize();
    QCOMPARE(s.channel.Sent(), (QStringList{"in"}));
    QCOMPARE(s.trkAperture->Value(), 0);
    QCOMPARE(s.selectedAperture, 0);
}

void TestLensControls::labelsAndNarrowestStepAside() {
    Sections s;
    s.lblMaxAperture->setText(QStringLiteral("2.8"));
    s.lblMinAperture->setText(QStringLiteral("32.0"));
    s.trkAperture->SetMaximum(28);
    s.aperture.CreateLabels(28, 32.0);
    QCOMPARE(s.aperture.Labels().size(), std::size_t(27));
    QCOMPARE(s.aperture.Labels().front()->text(), QStringLiteral("3.1"));
    QCOMPARE(s.aperture.Labels().back()->objectName(), QStringLiteral("ap_label26"));
    const QPoint home = s.lblMinAperture->pos();

    s.aperture.Highlight(27);
    QVERIFY(s.aperture.Labels()[26]->font().bold());
    QVERIFY(s.shrunk);
    QVERIFY(s.lblMinAperture->font().pointSizeF() < 8);
    QVERIFY(s.lblMinAperture->pos().y() > home.y());
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("29.3"));
    QCOMPARE(s.host.largeAperture, QStringLiteral("f/29.3"));

    s.aperture.Highlight(26);
    QVERIFY(!s.aperture.Labels()[26]->font().bold());
    QVERIFY(s.aperture.Labels()[25]->font().bold());
    QVERIFY(!s.shrunk);
    QCOMPARE(s.lblMinAperture->pos(), home);
    QVERIFY(s.lblMinAperture->font().bold());

    s.aperture.Highlight(28);
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("32.0"));
    s.aperture.Highlight(0);
    QCOMPARE(s.aperture.CurrentApertureString(), QStringLiteral("2.8"));

    // The same number of steps only replaces the texts.
    QLabel* first = s.aperture.Labels().front();
    s.aperture.CreateLabels(28, 34.9);
    QCOMPARE(s.aperture.Labels().front(), first);
    s.aperture.RemoveLabels();
    QVERIFY(s.aperture.Labels().empty());
    QVERIFY(s.grpAperture->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^ap_label"))).isEmpty());
    // No labels: highlighting only stores the selection.
    s.aperture.Highlight(3);
    QCOMPARE(s.selectedAperture, 3);
    QCOMPARE(s.aperture.CurrentApertureString(), QString());
}

void TestLensControls::lensStatusShownOnceAndBadReadingsDetectAgain() {
    Sections s;
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    QVERIFY(!s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    s.zoom.UpdateGUI(QStringLiteral("f40,20,f220"), QStringLiteral("24mm"));
    QCOMPARE(s.txtCurrentZoom->text(), QStringLiteral("24mm"));
    QCOMPARE(s.txtCurrentZoom2->text(), QStringLiteral("24mm"));
    QCOMPARE(s.lblMaxAperture->text(), QStringLiteral("4.0"));
    QCOMPARE(s.lblMinAperture->text(), QStringLiteral("22.0"));
    QCOMPARE(s.trkAperture->Maximum(), 20);
    QCOMPARE(s.aperture.Labels().size(), std::size_t(19));
    // A reading of focal length 0 is not shown; the next one is, even if it repeats.
    s.zoom.UpdateGUI(QStringLiteral("f40,20,f220"), QStringLiteral("0"));
    QCOMPARE(s.host.detections, 1);
    QCOMPARE(s.txtCurrentZoom->text(), QStringLiteral("24mm"));
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
    // Forgetting (a new detection) shows the same reading again.
    s.zoom.ForgetReadings();
    QVERIFY(s.zoom.TakeReadings(QStringLiteral("f40,20,f220"), QStringLiteral("24mm")));
}

void TestLensControls::zoomCommandAndGroup() {
    Sections s;
    s.trkZoom->SetValue(65535);
    s.zoom.Update();
    s.chkAllowZoom->SetChecked(false);
    s.zoom.Update();
    QCOMPARE(s.channel.Sent(), (QStringList{"zhffff,0"}));
    s.zoom.HandleEnable(QStringLiteral("18mm"), QStringLiteral("135mm"), 0x24);
    QVERIFY(!s.grpZoom->isEnabled());
    s.zoom.HandleEnable(QStringLiteral("18mm"), QStringLiteral("135mm"), 0x2024);
    QVERIFY(s.grpZoom->isEnabled());
    QCOMPARE(s.lblWide->text(), QStringLiteral("18mm"));
    QCOMPARE(s.lblTele->text(), QStringLiteral("135mm"));
}

QTEST_MAIN(TestLensControls)
#include "test_lenscontrols.moc"
