// The collimation procedure on the real window against the simulator, its
// zoom and focus rings turned by control lines: all eight steps with a
// missed end stop refused and a second pass zoomed the other way round
// compensated, the four points and the result shown; and a lens removal in
// the middle of it ending it.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>

#include "lens/collimation.h"
#include "lens/focuscontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/formenginelog.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"

using namespace TOVLensController;
using namespace TOVLensController::collimation;

class TestCollimation : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void eightStepsWithAMissedStopAndAnInvertedPass();
    void lensRemovalCancels();

private:
    bool Connect();
    // OK, and the reading it asks for answered.
    void Ok();
    // The zoom ring turned to `position`.
    void ZoomTo(int position);
    // The focus ring turned to `position` once the learn of the step is over.
    void FocusTo(int position);
    void Shot(const char* name);

    QTemporaryDir m_dir;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
    std::unique_ptr<FormEngineLog> m_log;
    int m_learnsSeen = 0;
};

void TestCollimation::cleanup() {
    m_log.reset();
    m_form.reset();
    m_sim.stop();
}

bool TestCollimation::Connect() {
    const QString list = m_dir.filePath(QStringLiteral("lenses.txt"));
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("Canon EF 50mm f/1.8 STM\nCanon EF 24-105mm f/4 L IS USM::pa:0.001 pb:-0.5 pc:2 c:1 p:debug\n");
    f.close();
    if (!m_sim.start({"--lens", "zoom"})) return false;
    m_form = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    MainForm& w = *m_form;
    if (!QTest::qWaitFor([&] { return w.StartUpDone(); }, 10000)) return false;
    w.show();
    w.Core().SetLensListPath(list);
    SearchNow(w.Core(), {"-p" + m_sim.ptyPath().toStdString(), "-b", "115200"});
    m_log = std::make_unique<FormEngineLog>(w);
    // A lens that the list allows to collimate.
    return QTest::qWaitFor([&] { return Control<CustomButton>(w, "cmdCollimateLens")->isEnabled(); }, 10000);
}

void TestCollimation::Ok() {
    Control<CustomButton>(*m_form, "cmdConfirmation")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Core().Collimation().State().machine.awaiting == Query::None, 5000);
}

void TestCollimation::ZoomTo(int position) {
    QCOMPARE(m_sim.controlReply(QStringLiteral("zoom %1").arg(position)), QStringLiteral("ok"));
}

void TestCollimation::FocusTo(int position) {
    // Each accepted zoom reading learns the focus range: the ring is turned
    // once the learn has ended and the lens is back where the slider was.
    ++m_learnsSeen;
    QTRY_VERIFY_WITH_TIMEOUT(m_log->text().count(QStringLiteral("DONE:LA")) >= m_learnsSeen, 10000);
    QTest::qWait(300);
    QCOMPARE(m_sim.controlReply(QStringLiteral("focus %1").arg(position)), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_form->Core().Focus().LastValue(), position, 5000);
}

void TestCollimation::Shot(const char* name) {
    if (const QString dir = qEnvironmentVariable("TOV_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(m_form->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

void TestCollimation::eightStepsWithAMissedStopAndAnInvertedPass() {
    QVERIFY(Connect());
    MainForm& w = *m_form;
    CollimationControl& c = w.Core().Collimation();
    QStringList shown;
    connect(&c, &CollimationControl::StateChanged, this, [&](const CollimationState& s) {
        const QString t = QString::fromStdString(s.machine.instruction);
        if (!t.isEmpty() && (shown.isEmpty() || shown.last() != t)) shown << t;
    });
    auto* label = Control<QLabel>(w, "lblCollimationInstructions");
    auto* ok = Control<CustomButton>(w, "cmdConfirmation");
    auto* collimate = Control<CustomButton>(w, "cmdCollimateLens");

    ZoomTo(0);
    collimate->click();
    QCOMPARE(collimate->text(), QStringLiteral("Cancel Collimation"));
    QVERIFY(label->isVisible() && ok->isVisible());
    QVERIFY(!Control<CustomButton>(w, "cmdFindDevice")->isEnabled());
    QVERIFY(!Control<CustomButton>(w, "cmdUpdateFirmware")->isEnabled());
    Shot("collimation-step1");
    Ok();  // wide end
    QCOMPARE(label->text(), QString::fromStdString(StepText(2)));
    QVERIFY(Control<CustomCheckBox>(w, "chkEnableFocus")->isChecked());
    Shot("collimation-step2");
    FocusTo(2000);
    Ok();
    ZoomTo(65535);
    Ok();  // tele end
    FocusTo(6000);
    Ok();
    // The second pass the other way round: the tele end first.
    ZoomTo(65535);
    Ok();
    FocusTo(12000);
    Ok();
    ZoomTo(32768);  // not an end stop: refused
    Ok();
    QCOMPARE(label->text(), QString::fromStdString(*NoticeText(-3)));
    Shot("collimation-notice");
    ZoomTo(0);
    Ok();  // back at step 7, its focus read again
    QCOMPARE(label->text(), QString::fromStdString(StepText(7)));
    Ok();
    FocusTo(9000);
    Ok();
    QCOMPARE(label->text(), QString::fromStdString(*NoticeText(-1)));
    Ok();

    QVERIFY(!c.Running());
    QVERIFY(!label->isVisible() && !ok->isVisible());
    QCOMPARE(collimate->text(), QStringLiteral("Collimate Lens"));
    QVERIFY(Control<CustomButton>(w, "cmdFindDevice")->isEnabled());
    QVERIFY(Control<CustomButton>(w, "cmdUpdateFirmware")->isEnabled());
    QStringList expected;
    for (unsigned s : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) expected << QString::fromStdString(StepText(s));
    expected << QString::fromStdString(*NoticeText(-3)) << QString::fromStdString(StepText(7))
             << QString::fromStdString(StepText(8)) << QString::fromStdString(*NoticeText(-1));
    QCOMPARE(shown, expected);

    // The points in the order wide, tele without and wide, tele with the
    // close-up lens, whichever way the user zoomed.
    QVERIFY(c.State().result);
    const Result r = *c.State().result;
    QVERIFY2(r.points[0] < r.points[1] && r.points[1] < r.points[2] && r.points[2] < r.points[3],
             PointsText(r.points).c_str());
    QVERIFY(r.debug);
    const double x = ((r.points[1] - r.points[0]) + (r.points[3] - r.points[2])) / 2.0;
    QCOMPARE(r.value, 0.001 * x * x - 0.5 * x + 2);
    auto* box = w.findChild<QMessageBox*>(QStringLiteral("boxPolynomialResult"));
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Polynomial Result"));
    QCOMPARE(box->text(), QString::fromStdString(ResultText(r.value)));
    auto* points = w.findChild<QMessageBox*>(QStringLiteral("boxFocusPoints"));
    QVERIFY(points);
    QCOMPARE(points->text(), QString::fromStdString(PointsText(r.points)).replace('\r', '\n'));
    // Only the queries and the learns reached the adapter for it; nothing was written.
    for (const QString& cmd : m_log->sent())
        QVERIFY2(!cmd.startsWith(QStringLiteral("wc")) && !cmd.startsWith(QStringLiteral("se")), qPrintable(cmd));
}

void TestCollimation::lensRemovalCancels() {
    QVERIFY(Connect());
    MainForm& w = *m_form;
    ZoomTo(0);
    Control<CustomButton>(w, "cmdCollimateLens")->click();
    Ok();
    QVERIFY(w.Core().Collimation().Running());
    QCOMPARE(m_sim.controlReply(QStringLiteral("detach")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Core().Collimation().Running(), 5000);
    QVERIFY(!Control<QLabel>(w, "lblCollimationInstructions")->isVisible());
    QVERIFY(!Control<CustomButton>(w, "cmdConfirmation")->isVisible());
    QCOMPARE(Control<CustomButton>(w, "cmdCollimateLens")->text(), QStringLiteral("Collimate Lens"));
    QVERIFY(Control<CustomButton>(w, "cmdFindDevice")->isEnabled());
    QVERIFY(!Control<QLabel>(w, "lblChooseLens")->isVisible());
}

QTEST_MAIN(TestCollimation)
#include "test_collimation.moc"
