// The main window and the per-user settings file: a file written by hand
// under $XDG_CONFIG_HOME is what the window starts with, and shut-down
// writes its position and sections into it without losing anything else.
#include <QtTest>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "app/settings.h"
#include "app/settingsini.h"
#include "tests/support/formaccess.h"
#include "tests/support/unwritabledir.h"
#include "ui/form/mainform.h"

using TOVLensController::MainForm;

namespace {

// Several values differ from the defaults, so a form that ignored the file would show it:
// ApertureSpeed is 15 where the default is 2, DistanceUnits f where it is m. SomethingNewer and
// [Unrelated] are there to be found again after shut-down. A slash in a lens name is held as %2F,
// and the INI escape turns that percent sign into %25, which gives f%252F1.4 here.
const QByteArray kSeed =
    "[Settings]\n"
    "AutoSearchOnStart=False\n"
    "ApertureSpeed=15\n"
    "WindowState=5\n"
    "DistanceUnits=f\n"
    "ExtendedBaudSearch=True\n"
    "RememberWindowPosition=True\n"
    "WindowPositionX=40\n"
    "WindowPositionY=30\n"
    "FocusInFineString=Up\n"
    "ApertureCloseString=Ctrl+Shift+Z\n"
    "SomethingNewer=kept\n"
    "\n"
    "[PortsToIgnore]\n"
    "1\\Port=Serial Port (ttyS4)\n"
    "size=1\n"
    "\n"
    "[FocusScales]\n"
    "User%3A%3ECanon%20EF%2050mm%20f%252F1.4%20USM%3C=0000E5F1.3A2B:::\n"
    "\n"
    "[FocusPresets]\n"
    "UserFocus%3A%3EA1_Lens%3C=300\n"
    "\n"
    "[Unrelated]\n"
    "Keep=1\n";

// Lines the window reads and hands back unchanged, each written in a way the
// store would not write it itself.
const QByteArray kAwkwardLines =
    "[Settings]\n"
    "AutoSearchOnStart=False\n"
    "RememberWindowPosition=True\n"
    "WindowPositionX=40\n"
    "WindowPositionY=30\n"
    "WindowState=31\n"
    "Semi=a;b\n"
    "Trailing=x   \n"
    "\tTabbed=y\n"
    " IndentedKey = x\n"
    "Key With Spaces=z\n"
    "K\xc3\xa9y=w\n"
    "ApertureSpeed=3 ; smoother\n";

}  // namespace

// Runs a real MainForm against one file. The usual course is Seed, a form in its own scope, a wait
// for StartUpDone, checks on the form, close, a wait for ShutDownDone, and then a look at the
// bytes on disk. The file and the process-wide Prefs::Settings outlive a test function, so a test
// must set up both before it builds its form.
class TestSettingsForm : public QObject {
    Q_OBJECT

    QTemporaryDir m_configHome;
    QString m_file;

    // Replaces the whole file, then makes the process-wide settings start again from it. The order
    // matters: the file is closed, and so flushed, before Reload, and a form built after this call
    // starts from these bytes rather than from what an earlier test left in memory.
    void Seed(const QByteArray& text) {
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        Prefs::Settings::Reload();
    }

    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        // Set before anything in the process asks QSettings for its paths.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
        m_file = m_configHome.filePath("Tarvik Engineering/TOV Device Interface.ini");
        // Checks that the settings path lies inside the temporary folder. If this fails, QtTest
        // runs none of the test functions, so they cannot write to the settings of whoever runs
        // them.
        QCOMPARE(Prefs::Settings::FilePath(), m_file);
    }

    // QtTest calls this after each data row too, also after a failed or skipped one, so a
    // read-only file or folder does not reach the next Seed.
    void cleanup() {
        MakeWritable(QFileInfo(m_file).absolutePath());
        if (QFileInfo::exists(m_file)) MakeWritable(m_file);
    }

    void handWrittenFileAtStartAndShutDown() {
        Seed(kSeed);
        const Prefs::IniEntries before = Prefs::ParseSettingsIni(kSeed);
        {
            // No "noautodetect": the stored AutoSearchOnStart alone keeps the
            // search (and the early show that goes with it) from running.
            MainForm form({});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QVERIFY(!form.isVisible());
            QCOMPARE(form.WindowState(), std::int64_t{5});
            // WindowState 5 is binary 101: bits 0 and 2 are set, bit 1 is clear. The form itself
            // is hidden, so isVisible would be false for its children too; isVisibleTo asks
            // whether the group box would show if the form did.
            QVERIFY(Control<QGroupBox>(form, "grpFocus")->isVisibleTo(&form));       // bit 2 set
            QVERIFY(!Control<QGroupBox>(form, "grpFunctions")->isVisibleTo(&form));  // bit 1 clear
            QCOMPARE(form.Core().Settings().applied.apertureSpeed, 15);              // applied as stored ...
            QVERIFY(!form.Core().Settings().applied.metricUnits);
            QVERIFY(form.Core().Settings().applied.checkExtendedBaudRates);
            QCOMPARE(form.Core().Settings().applied.focusInFineString, QString("Up"));
            QCOMPARE(form.Core().Settings().applied.apertureCloseString, QString("Ctrl+Shift+Z"));
            QCOMPARE(form.Core().Settings().applied.focusOutFineString, QString());
            QCOMPARE(form.Core().Settings().portsToIgnore.value(), QStringList{"Serial Port (ttyS4)"});
            QCOMPARE(form.pos(), QPoint(40, 30));

            // The clamp takes the applied value from 15 to 10 but must not reach the file: the
            // loop at the end still expects ApertureSpeed to be 15 there.
            form.TestSettings();
            QCOMPARE(form.Core().Settings().applied.apertureSpeed,
                     10);  // ... and clamped once the settings are re-applied

            form.move(70, 80);
            form.close();
            // Wait for shut-down before the form is destroyed and the file is read, since the
            // position is written during it.
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        const Prefs::IniEntries after = Prefs::ParseSettingsIni(ReadAll(m_file));
        QCOMPARE(after.value("Settings/WindowPositionX"), QString("70"));
        QCOMPARE(after.value("Settings/WindowPositionY"), QString("80"));
        QCOMPARE(after.value("Settings/WindowState"), QString("5"));
        // Goes over the entries of the seed, so a lost or altered one fails, while entries that
        // shut-down adds are allowed.
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (it.key() == "Settings/WindowPositionX" || it.key() == "Settings/WindowPositionY") continue;
            QVERIFY2(after.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(after.value(it.key()), it.value());
        }
    }

    void damagedFileKeepsEveryLineTheProgramDoesNotSet_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("damaged");  // lines that cannot be read: backup and warning
        const QByteArray head = "[Settings]\nAutoSearchOnStart=False\nWindowPositionX=12\n";
        QTest::newRow("unmatched quote") << head + "Note=\"never closed\n[Other]\nx = 1 ; spaced\n" << true;
        QTest::newRow("NUL in a value") << head + QByteArray("Odd=a\0b\nAfter=1\n", 17) << true;
        QTest::newRow("invalid UTF-8") << head + "Name=\xff\xfe\xc3\nAfter=1\n" << true;
        // WindowState=3 stands below a header that cannot be read, so it must not count as a
        // setting: the test expects the default 31 in [Settings] and this line untouched.
        QTest::newRow("header without ]") << head + "[Broken\nKey=1\nWindowState=3\n[Good]\nk=v\n" << true;
        QTest::newRow("unknown groups, all readable") << head + "\n; a comment\n[Zeta]\nb=2\n[Alpha]\r\na=1\r\n"
                                                      << false;
        QByteArray garbage;
        // A fixed formula instead of random bytes gives each run the same input; it begins 0, 239,
        // 222. The largest product, 65535 * 7919, still fits a 32-bit int.
        for (int i = 0; i < 65536; ++i) garbage += char((i * 7919 + i / 13) % 256);
        QTest::newRow("64 KiB of garbage appended") << head + garbage << true;
        // The window's placement is written at every shut-down; a setting
        // the run does not set keeps its unreadable line.
        QTest::newRow("unreadable value of a setting")
            << QByteArray(
                   "[Settings]\nAutoSearchOnStart=False\nDistanceUnits=\"m\nApertureSpeed=@Variant(\\0\\0\\0\\x2)\n"
                   "WindowPositionX=12")
            << true;
    }
    void damagedFileKeepsEveryLineTheProgramDoesNotSet() {
        QFETCH(QByteArray, text);
        QFETCH(bool, damaged);
        const QString backup = m_file + QStringLiteral(".bak");
        // A backup left by an earlier row would make the row without damage fail, as that one
        // expects no backup.
        QFile::remove(backup);
        Seed(text);
        // A mode set by hand, so the check after shut-down shows that the written file has kept
        // its permissions.
        QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0640), 0);
        QTemporaryDir logs;
        {
            MainForm form({"-noautodetect", ("-logdir" + logs.path()).toStdString(), "-debugfile", "d.txt"});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            form.move(70, 80);
            form.close();
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        const QByteArray after = ReadAll(m_file);
        // The program's own lines are the readable keys of [Settings]; all
        // other bytes are those of the original, in their order.
        auto others = [](const QByteArray& bytes) {
            // Cuts out the readable [Settings] entries and joins the raw bytes of the remaining
            // lines. Run on both texts, it shows that nothing else was dropped, changed or
            // reordered, whatever the program wrote in its own lines.
            QByteArray out;
            for (const Prefs::IniLine& line : Prefs::ScanSettingsIni(bytes)) {
                if (line.kind == Prefs::IniLine::Kind::Entry && line.key.startsWith(QLatin1String("Settings/")))
                    continue;
                out += bytes.mid(line.begin, line.end - line.begin);
            }
            if (!out.endsWith('\n')) out += '\n';  // the program ends its last line
            return out;
        };
        QCOMPARE(others(after), others(text));
        const Prefs::IniEntries entries = Prefs::ParseSettingsIni(after);
        QCOMPARE(entries.value("Settings/WindowPositionX"), QString("70"));
        QCOMPARE(entries.value("Settings/WindowPositionY"), QString("80"));
        // No row has a readable WindowState in [Settings], so this is the default, written though
        // it was not stored before: 31 is binary 11111, the five lowest bits set.
        QCOMPARE(entries.value("Settings/WindowState"), QString("31"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t{0640});
        QCOMPARE(QFileInfo::exists(backup), damaged);
        if (damaged) QCOMPARE(ReadAll(backup), text);
        const QString log = QString::fromUtf8(ReadAll(logs.filePath(QStringLiteral("d.txt"))));
        // One message for the whole file, even where several lines are unreadable, as in the last
        // row with its two settings.
        QCOMPARE(log.count(QStringLiteral(" could not be read; ")), damaged ? 1 : 0);
        ::chmod(QFile::encodeName(m_file).constData(), 0600);
    }

    // The form uses the default for the unreadable line, yet shut-down leaves its text alone. The
    // line gives way when a caller sets a value other than the one held.
    void settingWithAnUnreadableValueKeepsItsTextUntilChanged() {
        QFile::remove(m_file + QStringLiteral(".bak"));
        Seed("[Settings]\nAutoSearchOnStart=False\nApertureSpeed=\"7\n");
        {
            MainForm form({"-noautodetect"});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QCOMPARE(form.Core().Settings().applied.apertureSpeed, 2);  // read as the default
            form.close();
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        QVERIFY(ReadAll(m_file).contains("\nApertureSpeed=\"7\n"));
        // Set to another value, it is written in the line's place.
        Prefs::Settings::Reload();
        SettingsDictionary d = Prefs::Settings::RetrieveSettings();
        // The dictionary holds the default 2 for this key, so 4 is a real change and the
        // unreadable line is replaced; the other keys go back as read.
        d.insert(QStringLiteral("ApertureSpeed"), QStringLiteral("4"));
        Prefs::Settings::SetSettings(d);
        QVERIFY(Prefs::Settings::WriteSettings());
        const QByteArray after = ReadAll(m_file);
        QVERIFY(after.contains("\nApertureSpeed=4\n"));
        QVERIFY(!after.contains("\"7"));
    }

    void automaticSearchSettingShowsTheWindowEarly() {
        Seed("[Settings]\nAutoSearchOnStart=True\nWindowState=31\n");
        // The option is given while the stored setting is True. The window must still show itself,
        // so the early show follows the setting here and not the option.
        MainForm form({"-noautodetect"});
        QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
        QVERIFY(form.isVisible());
        QVERIFY(form.Core().Settings().applied.metricUnits);  // default units
        QCOMPARE(form.Core().Settings().applied.apertureSpeed, 2);
        QVERIFY(!form.Core().Settings().portsToIgnore.has_value());
        form.close();
        QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
    }

    void extendedBaudMenuToggleLastsForTheRunOnly() {
        Seed(kSeed);  // ExtendedBaudSearch=True
        {
            MainForm form({});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QAction* item = Control<QAction>(form, "extendedBaudSearchToolStripMenuItem");
            QVERIFY(form.Core().Settings().applied.checkExtendedBaudRates);
            QVERIFY(!item->isChecked());  // the mark does not show the stored setting
            // The mark starts out of step with the setting: the first trigger sets the mark and
            // leaves the setting True, the second clears both.
            item->trigger();
            QVERIFY(item->isChecked());
            QVERIFY(form.Core().Settings().applied.checkExtendedBaudRates);
            item->trigger();
            QVERIFY(!item->isChecked());
            QVERIFY(!form.Core().Settings().applied.checkExtendedBaudRates);
            form.close();
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        QCOMPARE(Prefs::Store(m_file).RetrieveSettings().value("ExtendedBaudSearch"), QString("True"));
    }

    void keysTheProgramDoesNotChangeStayByteForByte_data() {
        QTest::addColumn<bool>("moved");
        QTest::newRow("window where it opened") << false;
        QTest::newRow("window moved") << true;
    }
    void keysTheProgramDoesNotChangeStayByteForByte() {
        QFETCH(bool, moved);
        Seed(kAwkwardLines);
        {
            MainForm form({"-noautodetect"});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QCOMPARE(form.Core().Settings().applied.apertureSpeed, 3);  // read past its comment
            // A semicolon starts a comment, so the value held is a, not a;b. Writing held values
            // back would lose the rest of such lines, which is why the test compares bytes and not
            // entries.
            QCOMPARE(form.Core().Settings().dictionary.value("Semi"), QString("a"));
            QCOMPARE(form.Core().Settings().dictionary.value("Key With Spaces"), QString("z"));
            QCOMPARE(form.Core().Settings().dictionary.value(QString::fromUtf8("K\xc3\xa9y")), QString("w"));
            QCOMPARE(form.pos(), QPoint(40, 30));
            // Without a move the form closes at the stored 40, 30, so shut-down has nothing to
            // change and the file must stay identical. With one, the two position lines change and
            // the rest must not.
            if (moved) form.move(70, 80);
            form.close();
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        const QByteArray after = ReadAll(m_file);
        if (!moved) {
            QCOMPARE(after, kAwkwardLines);
            return;
        }
        QByteArray expected = kAwkwardLines;
        expected.replace("WindowPositionX=40\n", "WindowPositionX=70\n")
            .replace("WindowPositionY=30\n", "WindowPositionY=80\n");
        QCOMPARE(after, expected);
    }

    void unwritableSettingsAreShownOnceInTheWindow_data() {
        QTest::addColumn<bool>("folder");  // the folder, else the file itself, cannot be written
        QTest::newRow("read-only folder") << true;
        QTest::newRow("read-only file") << false;
    }
    void unwritableSettingsAreShownOnceInTheWindow() {
        QFETCH(bool, folder);
        Seed(kSeed);
        const QString blocked = folder ? QFileInfo(m_file).absolutePath() : m_file;
        if (!MakeUnwritable(blocked)) QSKIP("cannot make a file unwritable here");
        QTemporaryDir logs;
        {
            MainForm form({("-logdir" + logs.path()).toStdString(), "-debugfile", "d.txt"});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QCOMPARE(form.Core().Settings().applied.apertureSpeed, 15);
            auto* label = Control<QLabel>(form, "lblSettingsInfo");
            QVERIFY(label->isVisibleTo(&form));
            QVERIFY2(label->toolTip().contains(blocked), qPrintable(label->toolTip()));
            form.move(5, 5);
            form.close();  // the write fails; shut-down goes on
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        MakeWritable(blocked);
        QCOMPARE(ReadAll(m_file), kSeed);
        const QString log = QString::fromUtf8(ReadAll(logs.filePath(QStringLiteral("d.txt"))));
        QCOMPARE(log.count(QStringLiteral("the settings cannot be saved")), 1);

        // Writable again: no warning, and the window's changes are kept.
        Prefs::Settings::Reload();
        {
            // The Reload above drops the position that the first run could not save; without it
            // this form could start from 5, 5 in memory and prove nothing about saving.
            MainForm form({"-noautodetect"});
            QTRY_VERIFY_WITH_TIMEOUT(form.StartUpDone(), 10000);
            QVERIFY(!Control<QLabel>(form, "lblSettingsInfo")->isVisibleTo(&form));
            form.move(5, 5);
            form.close();
            QTRY_VERIFY_WITH_TIMEOUT(form.ShutDownDone(), 5000);
        }
        QCOMPARE(Prefs::ParseSettingsIni(ReadAll(m_file)).value("Settings/WindowPositionX"), QString("5"));
    }
};

// Provides a main with a widget application, which MainForm needs. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSettingsForm)
#include "test_settingsform.moc"
