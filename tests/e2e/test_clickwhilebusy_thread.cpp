// Every control of the real main window clicked while the device is busy:
// during a search (a silent port and the adapter, at 9600 baud), a library
// upload and a focus-scale read, every enabled and visible button, check
// box, slider (dragged) and menu action, and the window's keys, again and again until
// the work is over. A modal dialog a click opens is closed at once. Each
// click's command must wait for the running work (or be refused, which the
// debug log says): none is written inside one of its exchanges, an upload's
// blocks arrive unbroken, and the work ends as it would have without the
// clicks. The controls are found anew each run, so that new ones are covered.
#include <QtTest>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "core/appcore.h"
#include "device/devicerunner.h"
#include "lens/devicesession.h"
#include "lens/focusscale.h"
#include "tests/support/formaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Library(int length, const QByteArray& name) {
    QByteArray img(length, '\0');
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    const QByteArray record = "TOVLIB:" + name + '\0';
    img.replace(100, record.size(), record);
    return img;
}

// Closes whatever modal window a click opened, as soon as it is up: a
// message box by its escape button (never by its "yes"), any other dialog
// by its reject.
class ModalCloser : public QObject {
public:
    ModalCloser() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            ++closed;
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->escapeButton())
                box->escapeButton()->click();
            else if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        });
        m_timer.start(10);
    }
    int closed = 0;

private:
    QTimer m_timer;
};

// What a click must not do here: stop the work it is clicked during (the
// search's and the scale's own buttons are their Stop), end the program, or
// reach outside this machine.
bool Excluded(const QString& objectName, const QString& text) {
    static const QStringList names{"cmdFindDevice", "cmdDistanceStops"};
    static const QStringList texts{"E&xit", "Check For &Updates...", "Tarvik Engineering &Website..."};
    return names.contains(objectName) || texts.contains(text);
}

struct Clicker {
    int clicks = 0;
    QStringList clicked;  // each control once, for the report

    // One pass over every control that can be clicked now.
    void Pass(MainForm& f, const std::function<bool()>& running) {
        QList<QPointer<QObject>> controls;
        for (QObject* o : f.findChildren<QAbstractButton*>()) controls << o;
        for (QObject* o : f.findChildren<QAbstractSlider*>()) controls << o;
        for (QObject* o : f.findChildren<CustomTrackBar*>()) controls << o;
        for (QObject* o : f.findChildren<QAction*>()) controls << o;
        for (QObject* o : f.findChildren<QShortcut*>()) controls << o;
        for (const QPointer<QObject>& o : controls) {
            if (!running()) return;
            // The main window's own: not those of a window it opened.
            if (!o || OwnWindow(o) != &f) continue;
            if (auto* b = qobject_cast<QAbstractButton*>(o.data())) {
                if (!b->isEnabled() || !b->isVisible() || Excluded(b->objectName(), b->text())) continue;
                Note(b->objectName());
                b->click();
            } else if (auto* s = qobject_cast<QAbstractSlider*>(o.data())) {
                if (!s->isEnabled() || !s->isVisible() || Excluded(s->objectName(), {})) continue;
                Note(s->objectName());
                // Dragged to the middle and let go, then a step by the keys.
                s->setSliderDown(true);
                s->setSliderPosition(s->value() == s->maximum() ? s->minimum() : (s->minimum() + s->maximum()) / 2);
                s->setSliderDown(false);
                s->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            } else if (auto* t = qobject_cast<CustomTrackBar*>(o.data())) {
                if (!t->isEnabled() || !t->isVisible()) continue;
                Note(t->objectName());
                // The window's own sliders: dragged by the mouse across a
                // third of their length, then a step by the keys.
                const int y = t->height() / 2;
                QTest::mousePress(t, Qt::LeftButton, {}, QPoint(t->width() / 3, y));
                QTest::mouseMove(t, QPoint(t->width() / 2, y));
                QTest::mouseMove(t, QPoint(2 * t->width() / 3, y));
                QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(2 * t->width() / 3, y));
                QTest::keyClick(t, Qt::Key_Right);
            } else if (auto* a = qobject_cast<QAction*>(o.data())) {
                if (a->menu() || a->isSeparator() || !a->isEnabled() || !a->isVisible() ||
                    Excluded(a->objectName(), a->text()))
                    continue;
                Note(a->text());
                a->trigger();
            } else if (auto* k = qobject_cast<QShortcut*>(o.data())) {
                if (!k->isEnabled() || Excluded(k->objectName(), {})) continue;
                Note(k->key().toString());
                emit k->activated();
            }
            ++clicks;
            // Windows that are not modal (the large status view, a report)
            // stay open until the run's end; the loop runs between clicks.
            QTest::qWait(2);
        }
        // The window's own keys.
        for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp,
                                  Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Plus, Qt::Key_Minus}) {
            if (!running()) return;
            QTest::keyClick(&f, key);
            ++clicks;
        }
    }

    void Run(MainForm& f, const std::function<bool()>& running) {
        while (running()) Pass(f, running);
    }

private:
    static QWidget* OwnWindow(QObject* o) {
        // A menu is a window of its own; its actions are the window's under it.
        for (; o; o = o->parent())
            if (auto* w = qobject_cast<QWidget*>(o); w && !qobject_cast<QMenu*>(w)) return w->window();
        return nullptr;
    }
    void Note(const QString& what) {
        if (qEnvironmentVariableIsSet("TOV_CLICK_TRACE")) qInfo("click %s", qPrintable(what));
        if (!clicked.contains(what)) clicked << what;
    }
};

struct Line {
    QString text;
    bool tx = false;
    QString command;  // of a Tx line
};

QList<Line> Lines(const QString& log) {
    static const QRegularExpression tx(QStringLiteral("Tx>>>:(.*?)\\s*@ time:"));
    QList<Line> lines;
    for (const QString& l : log.split(QLatin1Char('\n'))) {
        Line line;
        line.text = l;
        if (const QRegularExpressionMatch m = tx.match(l); m.hasMatch()) {
            line.tx = true;
            line.command = m.captured(1).trimmed();
        }
        lines << line;
    }
    return lines;
}

// The commands written between a Tx of `command` and the end of its wait
// for an answer (its answer taken, or its time-out): none may be.
QStringList WrittenInsideExchanges(const QList<Line>& lines, const QString& command) {
    static const QRegularExpression end(QStringLiteral("^\\(Rx done\\)|^Rx got target|^\\(Timeout|^\\(Timed out"));
    static const QRegularExpression ported(QStringLiteral("^\\(/dev/"));
    QStringList inside;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The search's lines, which name their port, are not exchanges of this kind.
        if (!lines[i].tx || lines[i].command != command || ported.match(lines[i].text).hasMatch()) continue;
        for (qsizetype j = i + 1; j < lines.size() && !end.match(lines[j].text).hasMatch(); ++j)
            if (lines[j].tx) inside << lines[i].command + " ... " + lines[j].command;
    }
    return inside;
}

struct Window {
    SimProcess sim;
    QTemporaryDir dir;
    std::unique_ptr<MainForm> f;

    bool Open() {
        f = std::make_unique<MainForm>(
            std::vector<std::string>{"-noautodetect", "-debugfile", "-logdir" + dir.path().toStdString()});
        if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 20000)) return false;
        f->show();
        return true;
    }
    bool Connect(const std::vector<std::string>& search) {
        SearchNow(f->Core(), search);
        return f->Core().Device().Connected() &&
               QTest::qWaitFor([&] { return Control<QGroupBox>(*f, "grpFocus")->isEnabled(); }, 20000);
    }
    QString Log() const { return QString::fromUtf8(ReadFile(dir.filePath("tov_debuglog.txt"))); }
    bool Close() {
        f->close();
        return QTest::qWaitFor([&] { return f->ShutDownDone(); }, 20000);
    }
};

}  // namespace

class TestClickWhileBusy : public QObject {
    Q_OBJECT
    QTemporaryDir m_configHome;

private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        // The offscreen platform's word on every window shown is dropped.
        static const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (!text.startsWith(QStringLiteral("This plugin does not support"))) previous(type, context, text);
            });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }
    void duringASearch();
    void duringAnUpload();
    void duringAFocusScaleRead();
};

void TestClickWhileBusy::duringASearch() {
    SimProcess silent;
    QVERIFY(silent.start({"--silent"}));
    Window w;
    QVERIFY(w.sim.start({"--baud", "9600", "--pace", "--lens", "prime"}));
    QVERIFY(w.Open());
    ModalCloser closer;
    bool done = false;
    w.f->Core().SearchWithSettings(
        {"-p" + silent.ptyPath().toStdString() + "," + w.sim.ptyPath().toStdString(), "-b", "9600"}, false,
        [&](const std::string&) { done = true; });
    Clicker clicker;
    clicker.Run(*w.f, [&] { return !done; });
    QVERIFY(w.f->Core().Device().Connected());
    // Then the identification and lens detection, clicked through as well.
    clicker.Run(*w.f, [&] { return !Control<QGroupBox>(*w.f, "grpFocus")->isEnabled(); });
    QTRY_VERIFY_WITH_TIMEOUT(!w.f->Core().Runner().Busy(), 20000);
    QVERIFY(w.f->Core().Device().Connected());
    QVERIFY(w.Close());

    // The search's lines name their port; nothing else is written from its
    // first line to its last.
    const QList<Line> lines = Lines(w.Log());
    static const QRegularExpression ported(QStringLiteral("^\\(/dev/"));
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (ported.match(lines[i].text).hasMatch()) {
            if (first < 0) first = i;
            last = i;
        }
    QVERIFY(first >= 0);
    for (qsizetype i = first; i <= last; ++i)
        QVERIFY2(!lines[i].tx || ported.match(lines[i].text).hasMatch(), qPrintable(lines[i].text));
    for (const char* c : {"vs", "bv", "hv", "sn 1", "lv 1", "lp", "dz", "ls", "fp"})
        QVERIFY2(WrittenInsideExchanges(lines, c).isEmpty(), qPrintable(WrittenInsideExchanges(lines, c).join('\n')));
    qInfo("%d clicks of %lld controls (%s), %d dialogs closed, %lld refused", clicker.clicks,
          static_cast<long long>(clicker.clicked.size()), qPrintable(clicker.clicked.join(", ")), closer.closed,
          static_cast<long long>(w.Log().count(QStringLiteral("refused"))));
}

void TestClickWhileBusy::duringAnUpload() {
    Window w;
    const QString imageOut = w.dir.filePath("image.out");
    QVERIFY(w.sim.start({"--platform", "old", "--lens", "prime", "--pace", "--image-out", imageOut}));
    QVERIFY(w.Open());
    QVERIFY(w.Connect({"-p" + w.sim.ptyPath().toStdString(), "-b", "115200"}));
    ModalCloser closer;
    const QByteArray image = Library(16512, "Canon LC-540 Library v19z");
    w.f->DoLibraryUpdateFromData(image);
    Clicker clicker;
    clicker.Run(*w.f, [&] { return w.f->Core().Firmware().Busy(); });
    QTRY_VERIFY_WITH_TIMEOUT(!w.f->Core().Runner().Busy(), 20000);
    const FirmwareUpdate::State& st = w.f->Core().Firmware().CurrentState();
    QCOMPARE(st.lastResult, UploadResult::Success);
    // Not one stray byte in a block: none refused, the image as sent.
    QCOMPARE(st.lastErrorCount, 0);
    QVERIFY(ReadFile(imageOut) == image);
    QVERIFY(w.Close());

    // From the command that starts the transfer to its end nothing else is
    // written, and the bootloader's exchanges before it are not broken into.
    const QString log = w.Log();
    const qsizetype end = log.indexOf(QStringLiteral("(Library download complete)"));
    QVERIFY(end > 0);
    const qsizetype start = log.lastIndexOf(QStringLiteral("Tx>>>:xm"), end);
    QVERIFY(start > 0);
    QStringList written;
    for (const Line& l : Lines(log.mid(start, end - start)).mid(1))
        if (l.tx) written << l.command;
    QCOMPARE(written, QStringList());
    const QList<Line> lines = Lines(log);
    for (const char* c : {"vs", "ex", "rm 0,1", "sn 1"})
        QVERIFY2(WrittenInsideExchanges(lines, c).isEmpty(), qPrintable(WrittenInsideExchanges(lines, c).join('\n')));
    qInfo("%d clicks of %lld controls (%s), %d dialogs closed, %lld refused", clicker.clicks,
          static_cast<long long>(clicker.clicked.size()), qPrintable(clicker.clicked.join(", ")), closer.closed,
          static_cast<long long>(w.Log().count(QStringLiteral("refused"))));
}

void TestClickWhileBusy::duringAFocusScaleRead() {
    Window w;
    QVERIFY(w.sim.start({"--lens", "prime", "--pace"}));
    QVERIFY(w.Open());
    QVERIFY(w.Connect({"-p" + w.sim.ptyPath().toStdString(), "-b", "115200"}));
    ModalCloser closer;
    Control<QAbstractButton>(*w.f, "cmdDistanceStops")->click();
    QVERIFY(w.f->Core().FocusScale().Gathering());
    Clicker clicker;
    clicker.Run(*w.f, [&] { return w.f->Core().FocusScale().Gathering(); });
    QTRY_VERIFY_WITH_TIMEOUT(!w.f->Core().Runner().Busy(), 20000);
    QVERIFY(w.Close());

    const QList<Line> lines = Lines(w.Log());
    for (const char* c : {"ds1", "fp", "lc"})
        QVERIFY2(WrittenInsideExchanges(lines, c).isEmpty(), qPrintable(WrittenInsideExchanges(lines, c).join('\n')));
    qInfo("%d clicks of %lld controls (%s), %d dialogs closed, %lld refused", clicker.clicks,
          static_cast<long long>(clicker.clicked.size()), qPrintable(clicker.clicked.join(", ")), closer.closed,
          static_cast<long long>(w.Log().count(QStringLiteral("refused"))));
}

QTEST_MAIN(TestClickWhileBusy)
#include "test_clickwhilebusy_thread.moc"
