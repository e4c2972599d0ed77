// The main window at a scale factor that makes it larger than the screen
// (QT_SCALE_FACTOR=2 on 1600x1200 leaves 800x600 logical pixels for a window
// of 780x677): it fits the screen, its content scrolls, and every control can
// be brought into view and clicked.
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

#include "app/settings.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"

using TOVLensController::MainForm;

class TestMainFormScaleFactor : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        Prefs::Settings::UseFile(m_dir.path() + QStringLiteral("/settings.ini"));
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(800, 600));
    }

    void windowFitsAndEveryControlIsReachable_data() {
        QTest::addColumn<QString>("position");  // stored X,Y
        QTest::newRow("centred") << "-1,-1";
        QTest::newRow("stored off the screen") << "1400,900";
    }
    void windowFitsAndEveryControlIsReachable() {
        QFETCH(QString, position);
        SettingsDictionary d = Prefs::Settings::RetrieveSettings();
        d.insert(QStringLiteral("WindowPositionX"), position.section(',', 0, 0));
        d.insert(QStringLiteral("WindowPositionY"), position.section(',', 1, 1));
        Prefs::Settings::SetSettings(d);
        auto f = std::make_unique<MainForm>(
            std::vector<std::string>{"-noautodetect", ("-logdir" + m_dir.path()).toStdString()});
        f->show();
        QTRY_VERIFY_WITH_TIMEOUT(f->StartUpDone(), 10000);
        const QRect available = f->screen()->availableGeometry();
        QVERIFY2(available.contains(f->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                        .arg(f->frameGeometry().x())
                                                                        .arg(f->frameGeometry().y())
                                                                        .arg(f->frameGeometry().width())
                                                                        .arg(f->frameGeometry().height())));

        auto* area = qobject_cast<QScrollArea*>(f->centralWidget());
        QVERIFY(area);
        QVERIFY(area->verticalScrollBar()->maximum() > 0);  // the content scrolls
        // Every control of every section, once scrolled to, lies inside the
        // visible part of the window.
        const QList<QWidget*> controls = area->widget()->findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* w : controls) {
            if (!w->isVisibleTo(f.get()) || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                              qobject_cast<QComboBox*>(w) || qobject_cast<CustomButton*>(w)))
                continue;
            area->ensureWidgetVisible(w, 0, 0);
            const QRect inViewport(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
            QVERIFY2(area->viewport()->rect().contains(inViewport), qPrintable(w->objectName()));
            ++checked;
        }
        QVERIFY(checked > 10);
        f->close();
        Prefs::Settings::Reload();
    }
};

int main(int argc, char** argv) {
    // Before the application exists: a 1600x1200 screen at scale factor 2.
    QTemporaryDir config;
    const QString json = config.filePath(QStringLiteral("screen.json"));
    QFile f(json);
    if (!f.open(QIODevice::WriteOnly)) return 2;
    f.write(R"({"screens":[{"name":"s","x":0,"y":0,"width":1600,"height":1200,"logicalDpi":96,)"
            R"("logicalBaseDpi":96,"dpr":1}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + json).toUtf8());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestMainFormScaleFactor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainform_scalefactor.moc"
