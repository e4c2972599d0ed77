// The "Configure Device" dialog on its own: its controls, the rate it
// selects for the port's rate, and the record it hands back however it is
// closed.
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include "tests/support/formaccess.h"
#include "ui/configureform.h"
#include "ui/customcontrols.h"

using TOVLensController::ConfigureForm;

Q_DECLARE_METATYPE(ConfigureFormSettings)

namespace {
QComboBox* Rates(ConfigureForm& f) { return Control<QComboBox>(f, "cmbBaudRate"); }
CustomCheckBox* Check(ConfigureForm& f, const char* name) { return Control<CustomCheckBox>(f, name); }
}  // namespace

class TestConfigureForm : public QObject {
    Q_OBJECT
private slots:
    void controls();
    void showsTheRecord_data();
    void showsTheRecord();
    void closing_data();
    void closing();
    void modalRunEndsWithTheRecord();
};

void TestConfigureForm::controls() {
    ConfigureForm f(ConfigureFormSettings{});
    QCOMPARE(f.windowTitle(), QString("Configure Device"));
    QVERIFY(f.windowFlags() & Qt::Tool);
    QVERIFY(!(f.windowFlags() & Qt::WindowCloseButtonHint));
    QComboBox* rates = Rates(f);
    QVERIFY(!rates->isEditable());
    QStringList items;
    for (int i = 0; i < rates->count(); ++i) items << rates->itemText(i);
    QCOMPARE(items, (QStringList{"9600", "19200", "38400", "57600", "115200", "230400"}));
    QCOMPARE(rates->toolTip(), QString("Choose the baud rate that will be programmed as the device's default."));
    QCOMPARE(Control<QLabel>(f, "label1")->text(), QString("Baud Rate"));
    const struct {
        const char* name;
        const char* text;
        const char* tip;
    } buttons[] = {
        {"chkVerbose", "Verbose Output", "If checked, selects the verbose communications mode of the device."},
        {"chkLegacy", "Legacy Command Set", "If checked, selects the legacy communications mode of the device."},
        {"btnOK", "&OK", "Program the configurations into the device."},
        {"btnCancel", "&Cancel", "Exit without applying changes."},
    };
    for (const auto& b : buttons) {
        auto* w = Control<QAbstractButton>(f, b.name);
        QCOMPARE(w->text(), QString(b.text));
        QCOMPARE(w->toolTip(), QString(b.tip));
    }
}

void TestConfigureForm::showsTheRecord_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("selected");
    QTest::newRow("19200") << 19200 << false << false << "19200";
    QTest::newRow("rate not offered") << 14400 << false << false << "115200";
    QTest::newRow("9600, both modes") << 9600 << true << true << "9600";
    QTest::newRow("230400, legacy") << 230400 << false << true << "230400";
}

void TestConfigureForm::showsTheRecord() {
    QFETCH(int, baud);
    QFETCH(bool, verbose);
    QFETCH(bool, legacy);
    QFETCH(QString, selected);
    ConfigureForm f({.baud_rate = baud, .legacy_mode = legacy, .verbose_mode = verbose, .canceled = true});
    QCOMPARE(Rates(f)->currentText(), selected);
    QCOMPARE(Check(f, "chkVerbose")->Checked(), verbose);
    QCOMPARE(Check(f, "chkLegacy")->Checked(), legacy);
    QVERIFY(!f.Settings().canceled);
}

void TestConfigureForm::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("canceled");
    QTest::newRow("OK") << "ok" << false;
    QTest::newRow("Cancel") << "cancel" << true;
    QTest::newRow("Escape") << "escape" << true;
    QTest::newRow("closed by the window manager") << "close" << true;
    QTest::newRow("Enter") << "enter" << false;
}

void TestConfigureForm::closing() {
    // The choices reach the record whichever way the dialog closes; only
    // the way decides whether it is cancelled.
    QFETCH(QString, how);
    QFETCH(bool, canceled);
    ConfigureForm f({.baud_rate = 115200});
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    Rates(f)->setCurrentIndex(Rates(f)->findText("57600"));
    QTest::mouseClick(Check(f, "chkVerbose"), Qt::LeftButton);
    QTest::mouseClick(Check(f, "chkLegacy"), Qt::LeftButton);
    if (how == "ok")
        QTest::mouseClick(Control<CustomButton>(f, "btnOK"), Qt::LeftButton);
    else if (how == "cancel")
        QTest::mouseClick(Control<CustomButton>(f, "btnCancel"), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(&f, Qt::Key_Escape);
    else if (how == "enter")
        QTest::keyClick(Check(f, "chkLegacy"), Qt::Key_Return);
    else
        f.close();
    QVERIFY(!f.isVisible());
    QCOMPARE(f.Settings(), (ConfigureFormSettings{
                               .baud_rate = 57600, .legacy_mode = true, .verbose_mode = true, .canceled = canceled}));
}

void TestConfigureForm::modalRunEndsWithTheRecord() {
    // As the menu runs it: modal, answered from inside its own event loop.
    ConfigureForm f({.baud_rate = 19200, .verbose_mode = true});
    QTimer::singleShot(0, &f, [&f] {
        QTest::mouseClick(Check(f, "chkVerbose"), Qt::LeftButton);
        QTest::keyClick(Control<CustomButton>(f, "btnOK"), Qt::Key_Space);
    });
    QCOMPARE(f.exec(), int(QDialog::Accepted));
    QCOMPARE(f.Settings(), (ConfigureFormSettings{.baud_rate = 19200}));
}

QTEST_MAIN(TestConfigureForm)
#include "test_configureform.moc"
