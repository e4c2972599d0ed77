// Lens status readings arriving from the poll's thread while the window's
// thread forgets the last reading (a new detection): the comparison runs on
// the caller's thread, the display on the window's, and neither races the other.
#include <QtTest>

#include <QLineEdit>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "tests/support/formaccess.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

class TestLensStatusThread : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }

    void readingsFromAnotherThread() {
        MainForm f({"-noautodetect"});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
        std::atomic<bool> done{false};
        std::thread poll([&] {
            for (int i = 0; i < 300; ++i) {
                const bool wide = i % 3 != 2;
                f.Core().ShowLensReading(wide ? QStringLiteral("f40,20,f220") : QStringLiteral("f56,20,f320"),
                                         wide ? QStringLiteral("24mm") : QStringLiteral("105mm"));
            }
            f.Core().ShowLensReading(QStringLiteral("f28,24,f220"), QStringLiteral("70mm"));
            done = true;
        });
        // The window keeps working meanwhile, and a detection may forget the
        // last reading at any moment.
        while (!done) {
            f.Core().RemoveApertureLabels();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        poll.join();
        QCoreApplication::processEvents();
        QCOMPARE(Control<QLineEdit>(f, "txtCurrentZoom2")->text(), QStringLiteral("70mm"));
        QCOMPARE(Control<CustomTrackBar>(f, "trkAperture")->Maximum(), 24);
        // Labels are forgotten only together with the reading, so the same
        // reading once more always ends with its labels shown.
        f.Core().ShowLensReading(QStringLiteral("f28,24,f220"), QStringLiteral("70mm"));
        QCOMPARE(f.ApertureLabels().size(), std::size_t(23));
        // A repeat after a forget is shown again.
        f.Core().RemoveApertureLabels();
        f.Core().ShowLensReading(QStringLiteral("f28,24,f220"), QStringLiteral("70mm"));
        QCOMPARE(f.ApertureLabels().size(), std::size_t(23));
        f.close();
    }

private:
    QTemporaryDir m_configHome;
};

QTEST_MAIN(TestLensStatusThread)
#include "test_lensstatus_thread.moc"
