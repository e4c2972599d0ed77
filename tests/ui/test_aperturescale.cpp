// The aperture slider's f-number labels drawn from the aperture controller's
// state: one label per position, the highlighted one larger, the narrowest
// label stepping aside for its neighbour on a crowded scale, and labels
// kept when only their texts change.
#include <QtTest>

#include <QGroupBox>
#include <QLabel>

#include "device/commandchannel.h"
#include "lens/aperturecontrol.h"
#include "lens/lenscontrolhost.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"

using TOVLensController::ApertureScale;

namespace {

// Gives an empty answer to whatever is asked and drops commands, so the aperture controller can
// run without a device.
class SilentChannel : public CommandChannel {
public:
    Answer Ask(const std::string&, int) override { return {}; }
    Answer AskLine(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::vector<std::string>&, int) override { return {}; }
    void SendCommandWithNoResponse(const std::string&, bool) override {}
    void WaitUntilReceiverIdle(int) override {}
    void SleepProcessingEvents(int) override {}
};

class Around : public LensControlHost {
public:
    bool DeviceConnected() const override { return false; }
    bool LensError() const override { return false; }
    bool DetectingLens() const override { return false; }
    void DetectLens() override {}
    int LibraryRevision() const override { return 18; }
    bool NewLibraryFeatures() const override { return true; }
    void RestartBackgroundQueryStopwatch() override {}
    void HoldOffBackgroundQueries() override {}
    void RestartBackgroundQueries() override {}
    bool HasSimulatedFocusScale() const override { return false; }
    void BuildSimulatedFocusScale() override {}
    void UpdateDistanceReadout(int) override {}
    void RefreshAperturePresetMark() override {}
    void QueueIntent(DeviceRunner::IntentKind, const std::string&, bool) override {}
    void RunExchange(const std::string&, std::function<void()>, std::function<void(bool)>) override {}
    void Log(const std::string&, int) override {}
};

}  // namespace

class TestApertureScale : public QObject {
    Q_OBJECT
private slots:
    void labelsFollowTheState();
};

// Runs the whole path: a call on the controller emits StateChanged, the handler passes the state
// to the slider, the narrowest label and the scale, and the test then reads the resulting widgets.
void TestApertureScale::labelsFollowTheState() {
    SilentChannel channel;
    Around around;
    ApertureControl aperture(channel, around);
    QWidget window;
    window.resize(800, 600);
    auto* group = new QGroupBox(&window);
    // The window is not shown and has no layout, so the geometry the labels are placed by is set
    // by hand.
    group->setGeometry(0, 0, 764, 124);
    auto* slider = new CustomTrackBar(group);
    slider->setGeometry(17, 24, 730, 64);
    slider->SetTickSpacing(2);
    auto* minLabel = new QLabel(group);
    minLabel->resize(40, 16);
    ApertureScale scale(group, slider, minLabel, 1.0);
    // The slider and the narrowest label get the new state before Show(), because the scale was
    // built on both and should find them up to date.
    QObject::connect(&aperture, &ApertureControl::StateChanged, [&](const ApertureState& s) {
        slider->SetMaximum(s.maximum);
        slider->SetValue(s.position);
        minLabel->setText(s.narrowestText);
        scale.Show(s);
    });

    aperture.ShowReading({2.8, 28, 32.0});
    // 28 steps give 27 labels, for positions 1 to 27; position 28 belongs to minLabel. Indexes and
    // object names count from 0, so position 27 is Labels()[26], named ap_label26.
    QCOMPARE(scale.Labels().size(), std::size_t(27));
    QCOMPARE(scale.Labels().front()->text(), QStringLiteral("3.1"));
    QCOMPARE(scale.Labels().back()->objectName(), QStringLiteral("ap_label26"));
    // Bold type and this position are the resting look, which must return once the highlight moves
    // away.
    QVERIFY(minLabel->font().bold());
    const QPoint home = minLabel->pos();

    // Position 27 of 28: its label grows and the narrowest one steps aside.
    aperture.Highlight(27);
    QVERIFY(scale.Labels()[26]->font().bold());
    QVERIFY(minLabel->font().pointSizeF() < 8);
    QVERIFY(minLabel->pos().y() > home.y());
    // One position wider: it comes back.
    aperture.Highlight(26);
    QVERIFY(!scale.Labels()[26]->font().bold());
    QVERIFY(scale.Labels()[25]->font().bold());
    QCOMPARE(minLabel->pos(), home);
    QVERIFY(minLabel->font().bold());

    // The same number of steps only replaces the texts.
    QLabel* first = scale.Labels().front();
    aperture.CreateLabels(28, 34.9);
    // The same pointer proves that the label was reused rather than deleted and made again.
    QCOMPARE(scale.Labels().front(), first);
    QVERIFY(first->text() != QStringLiteral("3.1"));
    aperture.RemoveLabels();
    QVERIFY(scale.Labels().empty());
    // No event loop runs in between, so labels merely queued for deletion would still be found
    // among the group's children.
    QVERIFY(group->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^ap_label"))).isEmpty());
}

// Real widgets and fonts need a QApplication.
QTEST_MAIN(TestApertureScale)
#include "test_aperturescale.moc"
