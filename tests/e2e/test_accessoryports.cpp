// The accessory ports and the master mode on the real window against the
// simulator: each choice sends its one port command, the adapter's flags
// report brings the level and the selection back without a command echoed,
// and the master check box is offered from library 19y on.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

#include <memory>

#include "lens/accessoryports.h"
#include "lens/lenssession.h"
#include "tests/support/formaccess.h"
#include "tests/support/formenginelog.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"

using namespace TOVLensController;

namespace {

QString SimFlags(SimProcess& sim) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    return QRegularExpression(QStringLiteral("\\bflags=(\\S+)")).match(status).captured(1);
}

QStringList PortCommands(FormEngineLog& log) {
    QStringList out;
    for (const QString& c : log.sent())
        if (c.startsWith(QStringLiteral("sg")) || c.startsWith(QStringLiteral("mm"))) out << c;
    return out;
}

}  // namespace

class TestAccessoryPorts : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void eachChoiceSendsOneCommandAndReadsBack_data();
    void eachChoiceSendsOneCommandAndReadsBack();
    void masterModeFromLibrary19y();

private:
    std::unique_ptr<MainForm> Connect(const QStringList& simArgs);

    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestAccessoryPorts::cleanup() {
    m_form.reset();
    m_sim.stop();
}

std::unique_ptr<MainForm> TestAccessoryPorts::Connect(const QStringList& simArgs) {
    if (!m_sim.start(simArgs)) return {};
    auto f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 10000)) return {};
    f->show();
    SearchNow(f->Core(), {"-p" + m_sim.ptyPath().toStdString(), "-b", "115200"});
    // The lens detected: the state reports of the detection are in.
    if (!QTest::qWaitFor(
            [&] {
                return Control<QGroupBox>(*f, "grpMiscControls")->isEnabled() &&
                       Control<QGroupBox>(*f, "grpFocus")->isEnabled();
            },
            10000))
        return {};
    return f;
}

void TestAccessoryPorts::eachChoiceSendsOneCommandAndReadsBack_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<uint>("flags");  // the simulator's word afterwards
    QTest::addColumn<QString>("ra0State");
    QTest::addColumn<QString>("ra1State");
    QTest::newRow("RA1 high") << "rdbRA1High"
                              << "sg1,1" << 0x8u << "Low"
                              << "High";
    QTest::newRow("RA0 high") << "rdbRA0High"
                              << "sg0,1" << 0x4u << "High"
                              << "Low";
    // An input reads high: the adapter pulls it up.
    QTest::newRow("RA0 input") << "rdbRA0Input"
                               << "sg0,2" << 0x5u << "High"
                               << "Low";
    QTest::newRow("RA1 input") << "rdbRA1Input"
                               << "sg1,2" << 0xAu << "Low"
                               << "High";
}

void TestAccessoryPorts::eachChoiceSendsOneCommandAndReadsBack() {
    QFETCH(QString, button);
    QFETCH(QString, command);
    QFETCH(uint, flags);
    QFETCH(QString, ra0State);
    QFETCH(QString, ra1State);
    m_form = Connect({"--lens", "prime"});
    QVERIFY(m_form);
    MainForm& f = *m_form;
    FormEngineLog log(f);
    auto* b = Control<CustomRadioButton>(f, button.toLatin1().constData());
    const int queued = f.Core().Ports().CommandsQueued();

    b->click();
    QVERIFY(b->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(PortCommands(log), QStringList{command}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(SimFlags(m_sim).toUInt(nullptr, 16), flags, 5000);
    // The flags report brings the levels back; it sends nothing itself.
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>(f, "lblRA0State")->text(), ra0State, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>(f, "lblRA1State")->text(), ra1State, 5000);
    QVERIFY(b->isChecked());
    QCOMPARE(f.Core().Ports().CommandsQueued(), queued + 1);

    // The selected button clicked again sends nothing.
    b->click();
    QTest::qWait(300);
    QCOMPARE(PortCommands(log), QStringList{command});

    // The adapter's own change (a forced flags word) moves the selection
    // without a command sent back.
    QCOMPARE(m_sim.controlReply(QStringLiteral("flags 000F")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(Control<CustomRadioButton>(f, "rdbRA0Input")->isChecked() &&
                                 Control<CustomRadioButton>(f, "rdbRA1Input")->isChecked(),
                             5000);
    QTest::qWait(300);
    QCOMPARE(PortCommands(log), QStringList{command});
    QVERIFY(!f.GpioUpdatesDisabled());
}

void TestAccessoryPorts::masterModeFromLibrary19y() {
    {
        m_form = Connect({"--lens", "prime", "--library-version", "19x"});
        QVERIFY(m_form);
        QVERIFY(Control<CustomCheckBox>(*m_form, "chkMaster")->isHidden());
        cleanup();
    }
    m_form = Connect({"--lens", "prime", "--library-version", "19y"});
    QVERIFY(m_form);
    MainForm& f = *m_form;
    auto* master = Control<CustomCheckBox>(f, "chkMaster");
    QVERIFY(!master->isHidden());
    FormEngineLog log(f);
    master->click();
    QTRY_COMPARE_WITH_TIMEOUT(PortCommands(log), QStringList{"mm1"}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(SimFlags(m_sim).toUInt(nullptr, 16) & 0x40, 5000);
    // The adapter's flags report has said so too.
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().Lens()->Flags() & 0x40, 5000);
    QVERIFY(master->isChecked());
    master->click();
    QTRY_COMPARE_WITH_TIMEOUT(PortCommands(log), (QStringList{"mm1", "mm0"}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!(SimFlags(m_sim).toUInt(nullptr, 16) & 0x40), 5000);
    QVERIFY(!master->isChecked());
}

QTEST_MAIN(TestAccessoryPorts)
#include "test_accessoryports.moc"
