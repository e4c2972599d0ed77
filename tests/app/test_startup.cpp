// Start-up and shut-down of the real main window, offscreen: the log options,
// the debug log's session lines, the messages for logs that cannot be
// opened, the latency option and what shut-down leaves in the settings store.
#include <QtTest>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "app/settings.h"
#include "device/serialcomms.h"
#include "tests/support/formaccess.h"
#include "tests/support/mainformtestaccess.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"
#include "ui/keytext.h"

using TOVLensController::MainForm;
using Args = std::vector<std::string>;

namespace {

// A file that cannot be opened gives an empty list, the same as an empty file, so callers check
// the size before they index. Splitting "a\nb\n" yields "a", "b" and "". The last, empty element
// is dropped, so the size equals the number of written lines.
QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Anchored at both ends, so a line with anything before or after the stars does not match. The
// date and time are checked for their shape, not their value.
const QRegularExpression kHeader(
    QStringLiteral(R"(^\*{30} New Debug Session at : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \*{33}$)"));
// Written when the debug log is switched off while the window lives on; shut-down writes the line
// matched by kTerminated instead.
const QRegularExpression kClosed(
    QStringLiteral(R"(^\*{30} Debug Session Closed at : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \*{33}$)"));
// The last line of a log that was still on when the window shut down.
const QRegularExpression kTerminated(
    QStringLiteral(R"(^\*{30} Application Terminated at : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \*{33}$)"));

// Answers every message box that comes up while it lives, remembering what
// each one said.
class MessageBoxAnswerer : public QObject {
public:
    // A modal box holds up the code that opened it in a nested event loop. This timer still fires
    // there, so the box can be answered although the test itself is waiting inside the call that
    // raised it. The object must therefore exist before that call.
    MessageBoxAnswerer() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The cast gives null both when nothing modal is up and when the modal widget is some
            // other dialog; such a tick does nothing and the next comes 10 ms later.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                captions << box->windowTitle();
                texts << box->text();
                box->accept();
            }
        });
        m_timer.start(10);
    }
    // Filled in step: captions[i] and texts[i] belong to the same box, in the order the boxes came
    // up.
    QStringList captions, texts;

private:
    QTimer m_timer;
};

}  // namespace

// Each test builds a real MainForm, mostly through Make, and reads the result from the form, its
// log files or the settings file. Log files are kept apart by a sub folder per test or data row,
// but settings.ini is shared by the whole run. QtTest runs the slots in the order they are
// declared, so a test that changes the stored window state has to put it back for those after it.
class TestStartup : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Only composes the path and creates nothing; debugLogFileFromOptions relies on that when it
    // checks that no folder was made.
    QString Dir(const QString& sub = QString()) const {
        return sub.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + sub;
    }
    // The folder is attached to the option, so it does not matter how a separate argument starting
    // with a slash would be read.
    std::string LogDirArg(const QString& sub) const { return ("-logdir" + Dir(sub)).toStdString(); }

    // The flag goes in front, so the caller's last argument stays last; the rows that test an
    // option without a value at the end of the line need that. The list is taken by value because
    // it is changed here.
    static std::unique_ptr<MainForm> Make(Args args) {
        // No test here searches for a device.
        args.insert(args.begin(), "-noautodetect");
        // A start-up that takes over ten seconds gives just a warning, since QVERIFY returns
        // without a value and cannot be used in a function that returns one. The form is handed
        // back regardless, and the caller's own checks decide.
        auto form = std::make_unique<MainForm>(args);
        // Start-up runs from the event loop once the window exists.
        if (!QTest::qWaitFor([&] { return form->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
        return form;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Done before the first window exists, so the windows read and write their settings in the
        // temporary folder and not in the user's own file.
        Prefs::Settings::UseFile(Dir(QStringLiteral("settings.ini")));
    }

    void debugLogFileFromOptions_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("file");  // "" when no log is expected
        // The row names double as folder names in the test below, so they must differ and be
        // usable in a path.
        QTest::newRow("named") << QStringList{"-debugfile", "run.txt"} << "run.txt";
        QTest::newRow("attached") << QStringList{"-debugfilerun2.txt"} << "run2.txt";
        QTest::newRow("no value") << QStringList{"-debugfile"} << "tov_debuglog.txt";
        QTest::newRow("flag not taken as name") << QStringList{"-debugfile", "-v"} << "tov_debuglog.txt";
        // "-ddebug" wins over "-debugfile": the log stays off and not even its folder is created.
        QTest::newRow("kept off by ddebug") << QStringList{"-debugfile", "x.txt", "-ddebug"} << "";
        QTest::newRow("nested folder created") << QStringList{"-debugfile", "deep/er/d.txt"} << "deep/er/d.txt";
    }
    void debugLogFileFromOptions() {
        QFETCH(QStringList, options);
        QFETCH(QString, file);
        // "no value" becomes the folder "no_value". Two rows expect the default name
        // tov_debuglog.txt, and without a folder each the second would find the first one's lines
        // in its log.
        const QString sub = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        Args args{LogDirArg(sub)};
        for (const QString& o : options) args.push_back(o.toStdString());
        auto form = Make(args);
        if (file.isEmpty()) {
            QVERIFY(!form->Core().Logs().DebugOn());
            // isVisibleTo asks whether the label would show if the form did. The form is never
            // shown in this test, so isVisible would be false in either case.
            QVERIFY(!Control<QLabel>(*form, "lblDebugInfo")->isVisibleTo(form.get()));
            QVERIFY(!QFileInfo::exists(Dir(sub)));
            return;
        }
        const QString path = Dir(sub) + QLatin1Char('/') + file;
        QVERIFY(form->Core().Logs().DebugOn());
        QVERIFY(Control<QLabel>(*form, "lblDebugInfo")->isVisibleTo(form.get()));
        QCOMPARE(Control<QLabel>(*form, "lblDebugInfo")->text(), QStringLiteral("Debugging to ") + path);
        form->close();
        // The closing line is written during shut-down, so the file is read only once that has
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
        const QStringList lines = ReadLines(path);
        // Other lines may stand between the first and the last, so the count is a lower limit. It
        // also keeps first() and last() off an empty list.
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
        QVERIFY2(kHeader.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        QVERIFY2(kTerminated.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }

    void logDirectoryFromOptions_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("directory");
        // An option without a value leaves the directory empty; it does not fall back to the
        // default folder that is used when the option is absent.
        QTest::newRow("last argument, no value") << QStringList{"-logdir"} << "";
        QTest::newRow("attached absolute") << QStringList{"-logdir/data/logs"} << "/data/logs";
        QTest::newRow("detached absolute path") << QStringList{"-logdir", "/data/logs"} << "/data/logs";
        // A separate argument with a single leading slash looks like another option, as "/logdir"
        // in the next row is one. The further slash in "/data/logs" above marks it as a path.
        QTest::newRow("detached single slash is no value") << QStringList{"-logdir", "/logs"} << "";
        QTest::newRow("detached relative") << QStringList{"/logdir", "here"} << "here";
    }
    void logDirectoryFromOptions() {
        QFETCH(QStringList, options);
        QFETCH(QString, directory);
        Args args;
        for (const QString& o : options) args.push_back(o.toStdString());
        auto form = Make(args);
        QCOMPARE(form->Core().Logs().Directory(), directory);
    }

    void defaultLogDirectoryIsBesideTheProgram() {
        auto form = Make({});
        // Just the ending is checked here, and both places the default can point to end this way;
        // defaultLogDirectory tells them apart.
        QVERIFY2(form->Core().Logs().Directory().endsWith(QStringLiteral("/Logs")),
                 qPrintable(form->Core().Logs().Directory()));
    }

    // "Logs" beside the program only where the program was built or unpacked
    // (the lens list beside it); an installed one, even run by root who may
    // write into bin/, logs under the user's state folder.
    void defaultLogDirectory_data() {
        QTest::addColumn<bool>("lensListBeside");
        QTest::addColumn<bool>("logsIsAFile");
        QTest::addColumn<bool>("beside");
        QTest::newRow("build tree or unpacked folder") << true << false << true;
        QTest::newRow("installed: the lens list is elsewhere") << false << false << false;
        QTest::newRow("a file named Logs is in the way") << true << true << false;
    }
    void defaultLogDirectory() {
        QFETCH(bool, lensListBeside);
        QFETCH(bool, logsIsAFile);
        QFETCH(bool, beside);
        QTemporaryDir program, state;
        if (lensListBeside)
            QVERIFY(QFile(program.filePath(TOVLensController::LensListFileName())).open(QIODevice::WriteOnly));
        // With a plain file of that name in the way, the folder cannot be created beside the
        // program, and the state folder is expected although the lens list is present.
        if (logsIsAFile) QVERIFY(QFile(program.filePath(QStringLiteral("Logs"))).open(QIODevice::WriteOnly));
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        const QString got = TOVLensController::DefaultLogDirectory(program.path());
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the changed variable to the later tests. A null value means the variable was not
        // set, which differs from set but empty.
        if (savedState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", savedState);
        QCOMPARE(got, beside ? program.filePath(QStringLiteral("Logs"))
                             : state.filePath(QStringLiteral("tov-device-interface/Logs")));
    }

    void manufacturingLog_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("file");
        // "-ddebug" is not taken as the file name, and it does not keep this log off as it does
        // the debug log.
        QTest::newRow("flag is not the name") << QStringList{"-logfile", "-ddebug"} << "tov_manufacturing_log.txt";
        QTest::newRow("sub folder created") << QStringList{"-logfile", "sub/run1.txt"} << "sub/run1.txt";
        QTest::newRow("attached") << QStringList{"-logfilex.txt"} << "x.txt";
    }
    void manufacturingLog() {
        QFETCH(QStringList, options);
        QFETCH(QString, file);
        // The prefix keeps these folders apart from those of debugLogFileFromOptions, which also
        // has a row named "attached".
        const QString sub = QStringLiteral("mfg_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        Args args{LogDirArg(sub)};
        for (const QString& o : options) args.push_back(o.toStdString());
        auto form = Make(args);
        QVERIFY(form->Core().Logs().ManufacturingOn());
        QVERIFY(form->Core().Logs().ManufacturingFile().IsOpen());
        QCOMPARE(QString::fromStdString(form->Core().Logs().ManufacturingFile().Path()),
                 Dir(sub) + QLatin1Char('/') + file);
        QVERIFY(QFileInfo::exists(Dir(sub) + QLatin1Char('/') + file));
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
        // Shut-down closes the file; the form still exists here, so its destructor cannot be what
        // did it.
        QVERIFY(!form->Core().Logs().ManufacturingFile().IsOpen());
    }

    void logsThatCannotBeOpenedAreReportedAndTheProgramRunsOn_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("message");
        QTest::newRow("debug log") << "-debugfile"
                                   << "Unable to open debug log file - ";
        QTest::newRow("manufacturing log") << "-logfile"
                                           << "Unable to open manufacturing log file - ";
    }
    void logsThatCannotBeOpenedAreReportedAndTheProgramRunsOn() {
        QFETCH(QString, option);
        QFETCH(QString, message);
        // A plain file where the log folder should be: no folder can be made
        // below it, whoever runs the test.
        QFile blocker(Dir(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Must be in place before Make, since the box comes up during start-up, inside that call.
        MessageBoxAnswerer answerer;
        auto form = Make({LogDirArg(QStringLiteral("blocker/logs")), option.toStdString()});
        // Exactly one box for the one log that failed. Comparing the whole list also makes sure
        // that first() below has an element.
        QCOMPARE(answerer.captions, QStringList{QStringLiteral("File error")});
        QVERIFY2(answerer.texts.first().startsWith(message), qPrintable(answerer.texts.first()));
        QVERIFY(answerer.texts.first().size() > message.size());  // the reason follows
        QVERIFY(!form->Core().Logs().DebugOn());
        QVERIFY(!form->Core().Logs().ManufacturingOn());
        QVERIFY(!Control<QLabel>(*form, "lblDebugInfo")->isVisibleTo(form.get()));
        // Still a working window: the debug log can be switched on later with
        // another folder... and shut-down completes.
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
    }

    void keyCombinationTogglesSessions() {
        const QString sub = QStringLiteral("toggle");
        // "-ddebug" keeps the log off at the start, but the name given with "-debugfile" is kept
        // and used when the keys switch the log on.
        auto form = Make({LogDirArg(sub), "-debugfile", "t.txt", "-ddebug"});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form->Core().Logs().DebugOn());
        const QString path = Dir(sub) + QStringLiteral("/t.txt");

        QTest::keyClick(form.get(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(form->Core().Logs().DebugOn());
        // From a child with the keyboard focus the combination works the same.
        Control<QGroupBox>(*form, "grpFocus")->setEnabled(true);
        // The group boxes start disabled and a disabled control cannot take the focus, hence the
        // enabling above.
        Control<QLineEdit>(*form, "txtFocusStep")->setFocus();
        QTest::keyClick(Control<QLineEdit>(*form, "txtFocusStep"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!form->Core().Logs().DebugOn());
        QVERIFY(!Control<QLabel>(*form, "lblDebugInfo")->isVisibleTo(form.get()));
        QTest::keyClick(Control<QLineEdit>(*form, "txtFocusStep"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(form->Core().Logs().DebugOn());
        // The window never takes a key from the focused control.
        QTest::keyClick(Control<QLineEdit>(*form, "txtFocusStep"), Qt::Key_End);
        // The field holds "1" at first. End puts the cursor behind it and the 5 then gives "15",
        // so both keys reached the field.
        QTest::keyClick(Control<QLineEdit>(*form, "txtFocusStep"), Qt::Key_5);
        QCOMPARE(Control<QLineEdit>(*form, "txtFocusStep")->text(), QStringLiteral("15"));
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);

        const QStringList lines = ReadLines(path);
        // Two sessions in one file: on, off, on, shut-down. Switching on again appends, and the
        // second session ends with the terminated line because the log was still on when the
        // window closed.
        QCOMPARE(lines.size(), 4);
        QVERIFY(kHeader.match(lines[0]).hasMatch());
        QVERIFY(kClosed.match(lines[1]).hasMatch());
        QVERIFY(kHeader.match(lines[2]).hasMatch());
        QVERIFY(kTerminated.match(lines[3]).hasMatch());
    }

    void keyTexts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::newRow("toggle") << int(Qt::Key_D) << int(Qt::ControlModifier | Qt::ShiftModifier) << "Ctrl+Shift+D";
        QTest::newRow("modifier order is fixed")
            << int(Qt::Key_D) << int(Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier) << "Ctrl+Shift+Alt+D";
        QTest::newRow("digit") << int(Qt::Key_5) << int(Qt::AltModifier) << "Alt+5";
        QTest::newRow("function key") << int(Qt::Key_F1) << 0 << "F1";
        // Pressing just a modifier gives no text, so a half-pressed combination cannot equal a
        // complete one.
        QTest::newRow("modifier alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "";
    }
    void keyTexts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QCOMPARE(TOVLensController::GetStringForKeypress(key, Qt::KeyboardModifiers(modifiers)), text);
    }

    void timeOfDayLineOnlyAfterThirtySeconds() {
        const QString sub = QStringLiteral("tod");
        auto form = Make({LogDirArg(sub), "-debugfile", "tod.txt"});
        form->Core().Logs().TimeOfDayCheck();  // just after the header: not due
        // Moves the last entry 31 seconds back, one past the limit, instead of waiting that long.
        TOVLensController::MainFormTestAccess::SetLastLogTime(*form, QDateTime::currentDateTime().addSecs(-31));
        form->Core().Logs().TimeOfDayCheck();
        form->Core().Logs().TimeOfDayCheck();  // just written: not due again
        // Flushed by the check itself, before any shut-down.
        const QStringList lines = ReadLines(Dir(sub) + QStringLiteral("/tod.txt"));
        // Three checks but one line after the header: the first came too early, the second was
        // due, and the third found the time just renewed by the second.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].startsWith(QStringLiteral("-------------------- Time Of Day: ")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" --------------------")));
    }

    void debugLogPastItsSizeLimitMovesAside() {
        const QString sub = QStringLiteral("rotate");
        auto form = Make({LogDirArg(sub), "-debugfile", "r.txt", "-ddebug"});
        // Set while "-ddebug" still keeps the log off, so the limit holds from the first byte of
        // the session.
        TOVLensController::MainFormTestAccess::SetDebugLogSizeLimit(*form, 1024);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTest::keyClick(form.get(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(form->Core().Logs().DebugOn());
        // Time-of-day lines (58 bytes each) until the file has moved aside twice.
        for (int i = 0; i < 40; ++i) {
            TOVLensController::MainFormTestAccess::SetLastLogTime(*form, QDateTime::currentDateTime().addSecs(-31));
            form->Core().Logs().TimeOfDayCheck();
        }
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
        const QString path = Dir(sub) + QStringLiteral("/r.txt");
        for (const QString& name : {path + QStringLiteral(".1"), path}) {
            QVERIFY(QFileInfo(name).size() <= 1024);
            const QStringList lines = ReadLines(name);
            QVERIFY2(lines.size() > 3, qPrintable(name));
            // Each file starts with the session header and says where the
            // earlier lines are.
            QVERIFY2(kHeader.match(lines[0]).hasMatch(), qPrintable(lines[0]));
            QCOMPARE(lines[1], QStringLiteral("The earlier lines of this session are in r.txt.1"));
            // The last line is left out because in r.txt it is the terminated line, checked
            // separately below.
            for (int i = 2; i < lines.size() - 1; ++i)
                QVERIFY2(lines[i].startsWith(QStringLiteral("-------------------- Time Of Day: ")),
                         qPrintable(lines[i]));
        }
        QVERIFY(kTerminated.match(ReadLines(path).last()).hasMatch());
        // The second move replaces the r.txt.1 of the first, so old files do not pile up.
        QCOMPARE(QDir(Dir(sub)).entryList(QDir::Files), QStringList({"r.txt", "r.txt.1"}));
    }

    void latencyExtension_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<uint>("extension");
        QTest::newRow("19999") << QStringList{"-addlatency", "19999"} << 19999u;
        QTest::newRow("1 attached") << QStringList{"/addlatency1"} << 1u;
        // A value at or above the limit is dropped, not cut down to 19999: the extension stays 0.
        QTest::newRow("20000") << QStringList{"-addlatency", "20000"} << 0u;
        QTest::newRow("0") << QStringList{"-addlatency", "0"} << 0u;
        // The leading minus makes "-5" look like an option of its own, so "-addlatency" is left
        // without a value.
        QTest::newRow("-5 is no value") << QStringList{"-addlatency", "-5"} << 0u;
        QTest::newRow("=100") << QStringList{"-addlatency=100"} << 0u;
    }
    void latencyExtension() {
        QFETCH(QStringList, options);
        QFETCH(uint, extension);
        Args args;
        for (const QString& o : options) args.push_back(o.toStdString());
        auto form = Make(args);
        QCOMPARE(form->Core().Engine().TimeoutExtension(), extension);
    }

    void shutDownStoresWindowStateAndPosition() {
        {
            auto form = Make({LogDirArg(QStringLiteral("store"))});
            // The state is a bit per section, counted from 0, with 1 for open. From 31 (binary
            // 11111), toggling sections 1 and 3 takes off 2 and 8 and leaves 21 (10101). This
            // needs the earlier tests to have left the stored state at 31.
            form->ToggleCollapseSection(1);
            form->ToggleCollapseSection(3);
            form->move(40, 50);
            form->close();
            QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
        }
        // A store of its own reads the file from disk, so the values seen are those shut-down
        // really saved and not the ones held in memory.
        Prefs::Store fresh(Dir(QStringLiteral("settings.ini")));
        const SettingsDictionary stored = fresh.RetrieveSettings();
        QCOMPARE(stored.value(QStringLiteral("WindowState")), QStringLiteral("21"));
        QVERIFY(!stored.value(QStringLiteral("WindowPositionX")).isEmpty());
        QVERIFY(!stored.value(QStringLiteral("WindowPositionY")).isEmpty());

        // The next start shows the same sections.
        Prefs::Settings::Reload();
        // The form takes its sections from the settings just reloaded: the two that were toggled
        // are closed and the focus section is open.
        auto again = Make({LogDirArg(QStringLiteral("store"))});
        QCOMPARE(again->WindowState(), std::int64_t{21});
        QVERIFY(!Control<QGroupBox>(*again, "grpFunctions")->isVisibleTo(again.get()));
        QVERIFY(Control<QGroupBox>(*again, "grpFocus")->isVisibleTo(again.get()));
        QVERIFY(!Control<QGroupBox>(*again, "grpAperture")->isVisibleTo(again.get()));
        // Toggling the same two sections again brings 21 back to 31, and the close below stores
        // that for the tests that follow.
        again->ToggleCollapseSection(1);
        again->ToggleCollapseSection(3);
        again->close();
        QTRY_VERIFY_WITH_TIMEOUT(again->ShutDownDone(), 5000);
        Prefs::Settings::Reload();
    }

    void shutDownWritesThePlacementEvenAtItsDefaults() {
        // A file without the placement keys, with a line of the user's own
        // that must survive as written.
        const QString path = Dir(QStringLiteral("settings.ini"));
        // The spaces around the equals sign and the trailing remark would be lost if the file were
        // written anew from parsed values.
        const QByteArray own = "ApertureSpeed = 3 ; as I like it\n";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[Settings]\n" + own);
        }
        Prefs::Settings::Reload();
        {
            // The sections stay as the defaults have them: "WindowState" is 31.
            auto form = Make({LogDirArg(QStringLiteral("placement"))});
            QCOMPARE(form->WindowState(), std::int64_t{31});
            form->close();
            QTRY_VERIFY_WITH_TIMEOUT(form->ShutDownDone(), 5000);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The line break in front makes sure that the user's line still starts a line, with
        // nothing put before it.
        QVERIFY2(text.contains("\n" + own), text.constData());
        // The state is compared with its line end, so 31 cannot match the start of a longer
        // number. The position depends on the platform, so its keys just have to be there.
        for (const char* key : {"WindowState=31\n", "WindowPositionX=", "WindowPositionY="})
            QVERIFY2(text.contains(key), text.constData());
        Prefs::Settings::Reload();
    }

    void simulatedDistanceStops() {
        const QString file = Dir(QStringLiteral("stops.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Text));
        f.write("0:100\n2000:250\n16383:65535\n");
        f.close();
        // A value starting with "/" only counts when attached.
        auto form = Make({("-distance" + file).toStdString()});
        QVERIFY(form->Core().SimulatedDistanceStops().has_value());
        // One entry per line, unparsed and in file order; the line break at the end of the file
        // adds no empty entry.
        QCOMPARE(*form->Core().SimulatedDistanceStops(), (QStringList{"0:100", "2000:250", "16383:65535"}));

        // A file that cannot be read still leaves an (empty) list.
        auto missing = Make({("-distance" + Dir(QStringLiteral("none.txt"))).toStdString()});
        // Two cases to keep apart: an unreadable file gives a list without entries, while a
        // missing option, as in the last form here, gives no list at all.
        QVERIFY(missing->Core().SimulatedDistanceStops().has_value());
        QVERIFY(missing->Core().SimulatedDistanceStops()->isEmpty());
        auto without = Make({});
        QVERIFY(!without->Core().SimulatedDistanceStops().has_value());
    }

    void closeDuringTheAutomaticSearchEndsTheRun() {
        // Start-up runs the search from the event loop; a close meanwhile stops
        // the search and shuts down once it has returned, and the window
        // stays closed.
        SimProcess silent;
        QVERIFY(silent.start({QStringLiteral("--silent")}));
        // Built directly and not through Make, which would switch the search off and also wait
        // until start-up, and with it the search, was over.
        MainForm form({("-p" + silent.ptyPath()).toStdString(), LogDirArg(QStringLiteral("closing"))});
        int finished = 0;
        connect(&form, &MainForm::ShutDownFinished, this, [&] { ++finished; });
        // The search runs inside the event processing of this test's waits;
        // the close comes from a timer that fires during one of its waits.
        bool closedDuringSearch = false, shutDownPutOff = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            // Ticks before the search has begun are ignored, and the flag lets close() be called a
            // single time.
            if (!form.Core().Device().Detecting() || closedDuringSearch) return;
            closedDuringSearch = true;
            form.close();
            // Taken as soon as close() returns, still within the search's event processing;
            // shutting down here would pull the device away from under the running search.
            shutDownPutOff = !form.ShutDownDone();  // the search is still on the stack
        });
        closer.start(10);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(closedDuringSearch, 10000);
        QVERIFY(shutDownPutOff);
        QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 3000);
        // Start-up counts as done although its search was cut short, so code waiting for it does
        // not hang.
        QVERIFY(form.StartUpDone());
        // Shut-down was put off and then resumed, yet it is announced just once.
        QCOMPARE(finished, 1);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.Core().Device().Detecting());
        // A search that was stopped has not found out whether a device is there, so it must not
        // report that there is none.
        QVERIFY(Control<QLineEdit>(form, "txtLibraryName")->text().isEmpty() ||
                !Control<QLineEdit>(form, "txtLibraryName")->text().startsWith(QStringLiteral("No TOV Device Found")));
    }

    void startValues() {
        auto form = Make({});
        QVERIFY(!Control<QGroupBox>(*form, "grpFunctions")->isEnabled());
        QVERIFY(!Control<QGroupBox>(*form, "grpFocus")->isEnabled());
        QVERIFY(!Control<QGroupBox>(*form, "grpAperture")->isEnabled());
        QVERIFY(!Control<QGroupBox>(*form, "grpMiscControls")->isEnabled());
        QVERIFY(!Control<CustomButton>(*form, "cmdCollimateLens")->isEnabled());
        // -1 stands for a revision not read yet, as no device has been connected.
        QCOMPARE(form->Core().Device().Identity().libraryRevision, -1);
        // Just the argument added by Make: the list is kept as it was passed in.
        QCOMPARE(form->Core().CommandLine(), (Args{"-noautodetect"}));
        QVERIFY(!form->Core().Logs().ManufacturingOn());
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
