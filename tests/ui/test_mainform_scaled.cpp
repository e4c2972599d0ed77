// The main window on a screen of 144 dpi (Qt's own high-dpi scaling off):
// the designed geometry grows by 1.5 and the collapse arithmetic follows it.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>
#include <memory>

#include "app/settings.h"
#include "tests/support/formaccess.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using TOVLensController::MainForm;

// Checks the scaled layout under a main of its own, which sets the screen's environment, creates
// the application and passes the test object to qExec. The geometry test starts one window, then
// collapses its sections one after another and compares the height with a running total of their
// sizes.
class TestMainFormScaled : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        Prefs::Settings::UseFile(m_dir.path() + QStringLiteral("/settings.ini"));
    }

    void geometryFollowsTheScreen() {
        MainForm f({"-noautodetect", ("-logdir" + m_dir.path()).toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
        QCOMPARE(f.GraphicsScale(), 1.5);
        // The designed 730 times 1.5.
        QCOMPARE(Control<CustomTrackBar>(f, "trkFocus")->width(), 1095);
        QCOMPARE(f.size(), QSize(1170, 1015));  // 780 x 677 times 1.5, truncated

        // Taken before the toggle, as the distance by which the focus section below must rise.
        const int functions = static_cast<int>(f.CollapseEntries()[1].m_size);
        QCOMPARE(functions,
                 Control<QGroupBox>(f, "grpFunctions")->height() - Control<QToolButton>(f, "cmdCollapse1")->height());
        const int focusY = Control<QGroupBox>(f, "grpFocus")->y();
        f.ToggleCollapseSection(1);
        QCOMPARE(Control<QGroupBox>(f, "grpFocus")->y(), focusY - functions);
        QCOMPARE(f.height(), 1015 - functions);

        int total = functions;
        // Section 1 is left out because it is already collapsed and counted in the total; toggling
        // it again would expand it.
        for (int i : {0, 2, 3, 4}) {
            total += static_cast<int>(f.CollapseEntries()[i].m_size);
            f.ToggleCollapseSection(i);
        }
        QCOMPARE(f.height(), 1015 - total);
        QVERIFY(Control<QToolButton>(f, "cmdCollapse4")->geometry().bottom() < f.centralWidget()->height());
        f.close();
    }
};

int main(int argc, char** argv) {
    // Before the application exists: the screen reports 144 dpi itself.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // 144 over the usual 96 dpi gives the factor of 1.5 that the test expects.
    qputenv("QT_FONT_DPI", "144");
    QApplication app(argc, argv);
    TestMainFormScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainform_scaled.moc"
