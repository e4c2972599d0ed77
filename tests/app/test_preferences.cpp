// The preferences dialog opened from the main window's menu, over the real
// settings file: "Cancel" leaves the file as it was, byte for byte; "OK"
// changes exactly the lines of the settings changed and keeps every other
// line, group and hand-written form; the window takes the new value at once;
// and a key the user assigns is theirs before the window's own keys.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "app/settings.h"
#include "device/portnames.h"
#include "tests/support/formaccess.h"
#include "tests/support/preferencesaccess.h"
#include "tests/support/unwritabledir.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"
#include "ui/preferencesform.h"

using TOVLensController::MainForm;
using TOVLensController::PreferencesForm;

namespace {

// Hand-written: comments, blanks around "=", a comment after a value, a key
// the program does not know, other groups, a port that is not plugged in.
const QByteArray kSeed =
    "; written by hand\n"
    "[Settings]\n"
    "AutoSearchOnStart=False\n"
    "ApertureSpeed = 3 ; smoother\n"
    "DistanceUnits=m\n"
    "FocusInFineString=Up\n"
    "SomethingNewer=kept\n"
    "\n"
    "[PortsToIgnore]\n"
    "1\\Port=Gone (ttyUSB9)\n"
    "2\\Port=USB Serial (ttyUSB1)\n"
    "size=2\n"
    "\n"
    "[FocusPresets]\n"
    "UserFocus%3A%3EA1_Lens%3C=300\n";

const std::vector<std::string> kPorts{"Serial Port (ttyS0)", "USB Serial (ttyUSB1)"};

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ChangeEveryControl(PreferencesForm& d) {
    for (const char* c : {"chkRememberMainWindow", "chkAutoSearch", "chkExtendedBaud", "chkTryLastPort"})
        Control<CustomCheckBox>(d, c)->click();
    Control<CustomRadioButton>(d, "rdoFeet")->click();
    Control<CustomTrackBar>(d, "trkApertureSpeed")->SetValue(7);
    Control<CustomButton>(d, "btnClearFocusInFine")->click();
    AssignKey(d, "btnApertureClose", Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    auto* list = Control<QListWidget>(d, "lstPortsToIgnore");
    for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(!list->item(i)->isSelected());
    // FreeD output on: OK waits for a receiver that can be read.
    Control<CustomCheckBox>(d, "chkFreeD")->click();
    auto* target = Control<QLineEdit>(d, "txtFreeDTarget");
    target->setText(QStringLiteral("tracker:40000"));
    QVERIFY(!Control<CustomButton>(d, "btnOK")->isEnabled());
    target->setText(QStringLiteral("127.0.0.1:40000"));
    QVERIFY(Control<CustomButton>(d, "btnOK")->isEnabled());
    Control<QSpinBox>(d, "spnFreeDCamera")->setValue(9);
}

}  // namespace

class TestPreferences : public QObject {
    Q_OBJECT

    QTemporaryDir m_configHome;
    QString m_file;

    void Seed(const QByteArray& text) {
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        Prefs::Settings::Reload();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
        m_file = m_configHome.filePath("Tarvik Engineering/TOV Device Interface.ini");
        QCOMPARE(Prefs::Settings::FilePath(), m_file);
        SetSerialPortListProvider([] { return kPorts; });
    }
    void cleanupTestCase() { SetSerialPortListProvider({}); }

    void cancelWritesNothing() {
        Seed(kSeed);
        MainForm f({"-noautodetect"});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
        const AppSettings before = f.Core().Settings().applied;
        QVERIFY(WithPreferences(f, ChangeEveryControl, false));
        QCOMPARE(ReadAll(m_file), kSeed);
        QCOMPARE(f.Core().Settings().applied, before);
        f.close();
    }

    void okWritesExactlyTheChangedKeysAndAppliesThem() {
        Seed(kSeed);
        MainForm f({"-noautodetect"});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
        QVERIFY(f.Core().Settings().applied.metricUnits);
        QVERIFY(WithPreferences(f, ChangeEveryControl, true));

        // Changed lines in their place, keys the file lacked after the last
        // line of the group, the port list rewritten as a whole with the
        // unplugged port kept; every other byte as it was.
        const QByteArray expected =
            "; written by hand\n"
            "[Settings]\n"
            "AutoSearchOnStart=True\n"
            "ApertureSpeed=7\n"
            "DistanceUnits=f\n"
            "FocusInFineString=\n"
            "SomethingNewer=kept\n"
            "ApertureCloseString=Ctrl+Shift+D\n"
            "ExtendedBaudSearch=True\n"
            "FreeDCameraId=9\n"
            "FreeDOutput=True\n"
            "FreeDTarget=127.0.0.1:40000\n"
            "RememberWindowPosition=False\n"
            "TryLastDevicePortFirst=False\n"
            "\n"
            "[PortsToIgnore]\n"
            "1\\Port=Gone (ttyUSB9)\n"
            "2\\Port=Serial Port (ttyS0)\n"
            "size=2\n"
            "\n"
            "[FocusPresets]\n"
            "UserFocus%3A%3EA1_Lens%3C=300\n";
        QCOMPARE(ReadAll(m_file), expected);

        // Applied at once, without a new run.
        const AppSettings& a = f.Core().Settings().applied;
        QVERIFY(!a.metricUnits);
        QCOMPARE(a.apertureSpeed, 7);
        QVERIFY(a.checkExtendedBaudRates);
        QVERIFY(!a.tryLastDevicePortFirst);
        QCOMPARE(a.apertureCloseString, QStringLiteral("Ctrl+Shift+D"));
        QVERIFY(a.freedOutput);
        QCOMPARE(a.freedTarget, QStringLiteral("127.0.0.1:40000"));
        QCOMPARE(a.freedCameraId, 9);
        QCOMPARE(f.Core().PortsToIgnore(),
                 std::optional(std::vector<std::string>{"Gone (ttyUSB9)", "Serial Port (ttyS0)"}));

        // The dialog opens on what is stored now, and OK without a change
        // leaves the file alone.
        QVERIFY(WithPreferences(
            f,
            [](PreferencesForm& d) {
                QCOMPARE(Control<CustomButton>(d, "btnApertureClose")->text(), QStringLiteral("Ctrl+Shift+D"));
                QVERIFY(Control<CustomRadioButton>(d, "rdoFeet")->Checked());
            },
            true));
        QCOMPARE(ReadAll(m_file), expected);
        // Shut-down hands back the same value: only the placement it records
        // may differ.
        f.close();
        const Prefs::IniEntries after = Prefs::ParseSettingsIni(ReadAll(m_file));
        for (const auto& [key, value] : Prefs::ParseSettingsIni(expected).asKeyValueRange())
            QCOMPARE(after.value(key), value);
    }

    void okOnAFileThatCannotBeWrittenStillApplies() {
        Seed(kSeed);
        {
            MainForm f({"-noautodetect"});
            QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
            QVERIFY(!Control<QLabel>(f, "lblSettingsInfo")->isVisibleTo(&f));
            // Made read-only while the program runs.
            if (!MakeUnwritable(m_file)) QSKIP("cannot make a file unwritable here");
            QVERIFY(WithPreferences(
                f, [](PreferencesForm& d) { Control<CustomRadioButton>(d, "rdoFeet")->click(); }, true));
            // The run goes on with the new value and says once that it
            // will not be kept.
            QVERIFY(!f.Core().Settings().applied.metricUnits);
            auto* label = Control<QLabel>(f, "lblSettingsInfo");
            QVERIFY(label->isVisibleTo(&f));
            QVERIFY2(label->toolTip().contains(m_file), qPrintable(label->toolTip()));
            f.close();
        }
        MakeWritable(m_file);
        QCOMPARE(ReadAll(m_file), kSeed);
    }

    void theUsersKeysComeFirst() {
        // Ctrl+Shift+D is the debug log's key, Ctrl+P the dialog's and F1
        // the About box's until the user gives them to a function.
        Seed(
            "[Settings]\nAutoSearchOnStart=False\nFocusOutFineString=Ctrl+P\nFocusInFineString=F1\n"
            "ApertureCloseString=Ctrl+Shift+D\n");
        QTemporaryDir logs;
        MainForm f({"-noautodetect", ("-logdir" + logs.path()).toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
        f.show();
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        bool dialogOpened = false;
        QTimer guard;
        // A modal window that opened would hold the key press: close it.
        connect(&guard, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogOpened = true;
                modal->close();
            }
        });
        guard.start(50);
        auto* step = Control<QLineEdit>(f, "txtFocusStep");
        step->setFocus();
        QTest::keyClick(step, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(step, Qt::Key_F1);
        QTest::keyClick(step, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!dialogOpened);
        QVERIFY(!f.Core().Logs().DebugOn());

        // Given back, the keys do what the window gives them.
        QVERIFY(WithPreferences(
            f,
            [](PreferencesForm& d) {
                for (const char* clear : {"btnClearFocusOutFine", "btnClearFocusInFine", "btnClearApertureClose"})
                    Control<CustomButton>(d, clear)->click();
            },
            true));
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTest::keyClick(step, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(f.Core().Logs().DebugOn());
        QTest::keyClick(step, Qt::Key_P, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(dialogOpened, 5000);
        f.close();
    }
};

QTEST_MAIN(TestPreferences)
#include "test_preferences.moc"
