// The per-user settings store: defaults, round trips through the file, keys
// that QSettings would otherwise mangle, damaged files and failed writes.
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings.h"
#include "app/settingsini.h"
#include "tests/support/unwritabledir.h"

using Prefs::Store;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder too, since init hands out a path and nothing more. QVERIFY and QCOMPARE leave
// a function with a plain return, so this helper has to be void.
void WriteAll(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Every application setting with a value other than its default.
SettingsDictionary NonDefaultSettings() {
    // Has the same keys as the table of defaults in defaultsForKeysNeverWritten. Tests compare it
    // with a whole RetrieveSettings result, which also fills in defaults, so a new setting has to
    // be added in both places. The shortcuts Alt+, and Alt+= carry characters with a meaning in
    // INI syntax, which makes the round trip test the quoting as well.
    return {
        {"WindowState", "5"},
        {"RememberWindowPosition", "False"},
        {"WindowPositionX", "120"},
        {"WindowPositionY", "48"},
        {"AutoSearchOnStart", "False"},
        {"ExtendedBaudSearch", "True"},
        {"ApertureSpeed", "7"},
        {"FocusInFineString", "Ctrl+Up"},
        {"FocusInCourseString", "PgUp"},
        {"FocusOutFineString", "Ctrl+Down"},
        {"FocusOutCourseString", "PgDown"},
        {"ApertureOpenString", "Alt+,"},
        {"ApertureCloseString", "Alt+="},
        {"DistanceUnits", "f"},
        {"TryLastDevicePortFirst", "False"},
    };
}

}  // namespace

// Works below the window, on Prefs::Store and, at the end, on the Prefs::Settings facade. The
// usual pattern is to change one Store, call WriteSettings and read through a second Store on the
// same path: a Store answers from what it holds in memory, so a fresh one is needed to show what
// reached the disk. QtTest calls init and cleanup around each data row too, so rows do not share a
// path, and permissions and mounts are undone even after a failure.
class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_configHome;
    QString m_path;  // a file of its own for each test function
    // Set once a mount has succeeded and empty otherwise, so cleanup unmounts just what a test
    // mounted.
    QString m_mountPoint;

private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        // Before the first QSettings of the process fixes the user location.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }

    void init() {
        static int n = 0;
        // The counter is static and goes up before use, giving case1, case2 and so on. The folder
        // does not exist yet: some tests rely on the store to create it.
        m_path = m_configHome.filePath(QString("case%1/settings.ini").arg(++n));
    }

    void cleanup() {
        // Undo what the failure tests did to the file system.
        MakeWritable(QFileInfo(m_path).absolutePath());
        if (QFileInfo::exists(m_path)) MakeWritable(m_path);
        if (!m_mountPoint.isEmpty()) {
            ::umount(QFile::encodeName(m_mountPoint).constData());
            m_mountPoint.clear();
        }
    }

    void defaultFileLocation() {
        QCOMPARE(Prefs::DefaultSettingsFilePath(),
                 m_configHome.filePath("Tarvik Engineering/TOV Device Interface.ini"));
    }

    void defaultsForKeysNeverWritten() {
        Store store(m_path);
        const SettingsDictionary expected{
            {"WindowState", "31"},
            {"RememberWindowPosition", "True"},
            {"WindowPositionX", "-1"},
            {"WindowPositionY", "-1"},
            {"AutoSearchOnStart", "True"},
            {"ExtendedBaudSearch", "False"},
            {"ApertureSpeed", "2"},
            {"FocusInFineString", ""},
            {"FocusInCourseString", ""},
            {"FocusOutFineString", ""},
            {"FocusOutCourseString", ""},
            {"ApertureOpenString", ""},
            {"ApertureCloseString", ""},
            {"DistanceUnits", "m"},
            {"TryLastDevicePortFirst", "True"},
        };
        QCOMPARE(store.RetrieveSettings(), expected);
        // An empty optional means that nothing is stored, as opposed to a stored list without
        // entries.
        QVERIFY(!store.RetrievePortsToIgnore());
        QVERIFY(!store.RetrieveFocusPresetsCollection());
        QVERIFY(!store.RetrieveAperturePresetsCollection());
        QVERIFY(!store.AreLensParmsStored("User:>Canon EF 50mm f/1.4 USM<"));
        QVERIFY(!QFile::exists(m_path));  // reading never creates the file

        // A file holding some keys: the others still read as defaults.
        WriteAll(m_path, "[Settings]\nApertureSpeed=9\n");
        Store partial(m_path);
        auto withOne = expected;
        withOne["ApertureSpeed"] = "9";
        QCOMPARE(partial.RetrieveSettings(), withOne);
    }

    void roundTripThroughAFreshStore() {
        const QStringList ports{"FT232R USB UART (ttyUSB0)", "Serial Port (ttyS0)", "Dongle, rev 2 (rfcomm0)"};
        const QString scaleKey = "User:>Canon EF 70-200mm f/2.8L IS USM<";
        const QString scale = "0000E5F1.3A2B:0000E6F0.1C2D:::";
        {
            Store store(m_path);
            store.SetSettings(NonDefaultSettings());
            store.SetPortsToIgnore(ports);
            store.StoreLensParms(scaleKey, scale);
            store.StoreFocusPreset("UserFocus:>A1234_Canon EF 50mm f/1.4 USM<", "8193");
            store.StoreAperturePreset("UserAperture:>A1234_Canon EF 50mm f/1.4 USM<", "5");
            // Visible at once, before any write.
            QCOMPARE(store.RetrieveFocusPresetsCollection().value(),
                     QStringList{"UserFocus:>A1234_Canon EF 50mm f/1.4 USM<8193"});
            QVERIFY(store.WriteSettings());
        }
        Store fresh(m_path);
        QCOMPARE(fresh.RetrieveSettings(), NonDefaultSettings());
        QCOMPARE(fresh.RetrievePortsToIgnore().value(), ports);
        QVERIFY(fresh.AreLensParmsStored(scaleKey));
        QString text;
        QVERIFY(fresh.RetrieveLensParms(scaleKey, text));
        QCOMPARE(text, scale);
        // A preset comes back as key and value in one string: the key up to its closing <,
        // followed directly by 8193.
        QCOMPARE(fresh.RetrieveFocusPresetsCollection().value(),
                 QStringList{"UserFocus:>A1234_Canon EF 50mm f/1.4 USM<8193"});
        QCOMPARE(fresh.RetrieveAperturePresetsCollection().value(),
                 QStringList{"UserAperture:>A1234_Canon EF 50mm f/1.4 USM<5"});

        // An emptied list stays a list (not "none"); a later preset replaces the earlier one.
        fresh.SetPortsToIgnore({});
        fresh.StoreFocusPreset("UserFocus:>A1234_Canon EF 50mm f/1.4 USM<", "17");
        QVERIFY(fresh.WriteSettings());
        Store third(m_path);
        QCOMPARE(third.RetrievePortsToIgnore().value(), QStringList{});
        QCOMPARE(third.RetrieveFocusPresetsCollection().value(),
                 QStringList{"UserFocus:>A1234_Canon EF 50mm f/1.4 USM<17"});
    }

    void fileStaysReadableByQSettingsIni() {
        Store store(m_path);
        store.SetSettings(NonDefaultSettings());
        store.StoreFocusPreset("UserFocus:>S_EF 24mm f/2.8<", "12");
        store.SetPortsToIgnore({"A (ttyUSB1)", "B, C (ttyUSB2)"});
        QVERIFY(store.WriteSettings());
        // A plain QSettings reads the file here, which checks the format itself and not just that
        // the store understands its own output.
        QSettings qt(m_path, QSettings::IniFormat);
        QCOMPARE(qt.status(), QSettings::NoError);
        QCOMPARE(qt.value("Settings/ApertureCloseString").toString(), QString("Alt+="));
        QCOMPARE(qt.value("Settings/ApertureOpenString").toString(), QString("Alt+,"));
        // The encoding of the slash shows at this level: f/2.8 is stored as f%2F2.8, as QSettings
        // takes a bare slash for a group separator.
        QCOMPARE(qt.value("FocusPresets/UserFocus:>S_EF 24mm f%2F2.8<").toString(), QString("12"));
        QCOMPARE(qt.beginReadArray("PortsToIgnore"), 2);
        // Array indexes count from 0 here while the file numbers its entries from 1, so index 1
        // reads the second port.
        qt.setArrayIndex(1);
        QCOMPARE(qt.value("Port").toString(), QString("B, C (ttyUSB2)"));
        qt.endArray();
    }

    void readsWhatQSettingsWrites() {
        // Text values written by QSettings' own INI format read back unchanged.
        const QList<QPair<QString, QString>> entries{
            {"Settings/ApertureSpeed", "7"},
            {"Settings/ApertureOpenString", "Ctrl+,"},
            {"Settings/Empty", ""},
            {"Settings/Controls", QString("a\tb\nc") + QChar(2) + "9"},
            {QString::fromUtf8("FocusPresets/UserFocus:>S_日本 lens ✓<"), " 4; x=\"y\" \\ "},
            {"FocusScales/User:>a%2Fb<", "@at"},
            {"TopLevel", "x"},
        };
        {
            QSettings qt(m_path, QSettings::IniFormat);
            // TopLevel has no group: QSettings files it under [General], and the parser has to
            // give it back without that prefix.
            for (const auto& [key, value] : entries) qt.setValue(key, value);
            qt.sync();
            QCOMPARE(qt.status(), QSettings::NoError);
        }
        // Starts at -1 so that a 0 below was set by the parser.
        int skipped = -1;
        const auto parsed = Prefs::ParseSettingsIni(ReadAll(m_path), &skipped);
        QCOMPARE(skipped, 0);
        QCOMPARE(parsed.size(), entries.size());
        // The fallback text tells a lost key from Settings/Empty, whose value is an empty string.
        for (const auto& [key, value] : entries) QCOMPARE(parsed.value(key, "<absent>"), value);
    }

    void awkwardKeysAndValues_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("slash in lens name") << "User:>Canon EF 70-200mm f/2.8L IS II USM<"
                                            << "0001.0002:";
        QTest::newRow("preset key") << "UserFocus:>9ABC_Canon EF-S 18-55mm f/3.5-5.6<"
                                    << "16384";
        QTest::newRow("backslash and percent") << "User:>a\\b %2F %41 100%<"
                                               << "1";
        QTest::newRow("non-ASCII") << QString::fromUtf8("UserAperture:>Objectif à bascule 日本 ✓<") << "3";
        QTest::newRow("INI syntax in key") << "User:>[x] a=b; c,d #e \"q\"<"
                                           << "2";
        QTest::newRow("General-like key") << "General"
                                          << "x";
        QTest::newRow("value needing quotes") << "User:>v<"
                                              << " lead, trail; = \"q\" \\ ";
        QTest::newRow("value with @") << "User:>at<"
                                      << "@Variant(x)";
        // The characters right after the control characters matter: written as \x1 followed by 1f,
        // the escape could be read as one longer hexadecimal number.
        QTest::newRow("value with control chars")
            << "User:>ctl<" << QString("a\tb\nc") + QChar(1) + "1f" + QChar(0) + "7";
        QTest::newRow("empty value") << "User:>empty<"
                                     << "";
        // Found by fuzzing the file format: each was written so that it read back otherwise.
        QTest::newRow("character beyond the BMP")
            << QString::fromUtf8("User:>\xF0\x9F\x93\xB7<") << QString::fromUtf8("\t\xF4\x87\xBF\xA0\x7f");
        // Both ends are Unicode blanks, U+00A0 and U+3000, which QString::trimmed would strip just
        // as it strips a space.
        QTest::newRow("no-break space at the ends") << "User:>nbsp<" << QString::fromUtf8("\xC2\xA0x\xE3\x80\x80");
    }
    // Sends the same key and value through the lens parameters and the focus presets, as the two
    // are read back in different ways: one by lookup, one as key and value joined.
    void awkwardKeysAndValues() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            Store store(m_path);
            store.StoreLensParms(key, value);
            store.StoreFocusPreset(key, value);
            QVERIFY(store.WriteSettings());
        }
        Store fresh(m_path);
        // A start value that no row uses, so the row with the empty value shows that the text was
        // really assigned.
        QString text = "unchanged";
        QVERIFY(fresh.RetrieveLensParms(key, text));
        QCOMPARE(text, value);
        QCOMPARE(fresh.RetrieveFocusPresetsCollection().value(), QStringList{key + value});
    }

    void writeKeepsWhatNoCallReplaced() {
        WriteAll(m_path,
                 "[Settings]\nCustomKey=kept\nAutoSearchOnStart=False\n"
                 "[Unrelated]\nKeep=1\n");
        Store first(m_path);
        Store second(m_path);
        // This check also makes the first store read the file before the second one writes to it,
        // which sets up the overlap the rest of the test depends on.
        QCOMPARE(first.RetrieveSettings().value("AutoSearchOnStart"), QString("False"));

        // Another run writes a preset after this one has read the file.
        second.StoreAperturePreset("UserAperture:>S2_Lens<", "4");
        QVERIFY(second.WriteSettings());

        // Only two keys handed over: the others keep their stored values.
        first.SetSettings({{"WindowPositionX", "10"}, {"WindowState", "3"}});
        first.StoreFocusPreset("UserFocus:>S1_Lens<", "9");
        // The first store read the file before the preset of the second was in it. Writing that
        // older content as a whole would lose the preset, so the write has to merge its own
        // changes into the file as it is now.
        QVERIFY(first.WriteSettings());

        Store fresh(m_path);
        const auto s = fresh.RetrieveSettings();
        QCOMPARE(s.value("CustomKey"), QString("kept"));
        QCOMPARE(s.value("AutoSearchOnStart"), QString("False"));
        QCOMPARE(s.value("WindowPositionX"), QString("10"));
        QCOMPARE(s.value("WindowState"), QString("3"));
        QCOMPARE(fresh.RetrieveAperturePresetsCollection().value(), QStringList{"UserAperture:>S2_Lens<4"});
        QCOMPARE(fresh.RetrieveFocusPresetsCollection().value(), QStringList{"UserFocus:>S1_Lens<9"});
        QVERIFY(ReadAll(m_path).contains("[Unrelated]\nKeep=1\n"));
        // The writer also sees what the other run added.
        QCOMPARE(first.RetrieveAperturePresetsCollection().value(), QStringList{"UserAperture:>S2_Lens<4"});
    }

    void damagedFile_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("apertureSpeed");
        QTest::addColumn<QString>("windowState");
        QTest::addColumn<bool>("presetReadable");

        // The percent escapes decode to the key UserFocus:>L<, with the value 5. Rows place these
        // lines before or after the damage to show that the damage does not spread.
        const QByteArray preset = "[FocusPresets]\nUserFocus%3A%3EL%3C=5\n";
        static const char kGarbage[] = "\x00\xff\xfe\"[\x01\x7f=\"\n\x89PNG\r\n\x1a\n=\"";
        const QByteArray garbage(kGarbage, sizeof kGarbage - 1);  // NUL bytes included
        // The cut-off WindowSt has no value and is not WindowState, so the default 31 applies,
        // while the line before it still counts.
        QTest::newRow("truncated in a key") << QByteArray(preset + "[Settings]\nApertureSpeed=7\nWindowSt") << "7"
                                            << "31" << true;
        // The unclosed value is dropped rather than read as 1.
        QTest::newRow("truncated in a quoted value")
            << QByteArray(preset + "[Settings]\nApertureSpeed=8\nWindowState=\"1") << "8"
            << "31" << true;
        QTest::newRow("binary garbage between groups")
            << QByteArray("[Settings]\nApertureSpeed=6\n" + garbage + "\n" + preset) << "6"
            << "31" << true;
        QTest::newRow("binary garbage before everything")
            << QByteArray(garbage + "\n" + preset + "[Settings]\nWindowState=12\n") << "2"
            << "12" << true;
        QTest::newRow("unmatched quote does not swallow the rest")
            << QByteArray("[Settings]\nWindowState=\"15\nApertureSpeed=3\n" + preset) << "3"
            << "31" << true;
        // The preset line stands under a header without its bracket and so belongs to no readable
        // group. The next good header ends that, and the second [Settings] adds to the first: 4
        // comes from one, 2 from the other.
        QTest::newRow("broken header hides only its own keys")
            << QByteArray("[Settings]\nApertureSpeed=4\n[FocusPre\nUserFocus%3A%3EL%3C=5\n[Settings]\nWindowState=2\n")
            << "4"
            << "2" << false;
        QTest::newRow("typed value") << QByteArray("[Settings]\nWindowState=@Variant(\\0\\0\\0\\x7f)\n" + preset) << "2"
                                     << "31" << true;
        // The store hands on text and does not check that it is a number.
        QTest::newRow("malformed value passes through")
            << QByteArray("[Settings]\nApertureSpeed=fast\n" + preset) << "fast"
            << "31" << true;
        QTest::newRow("empty file") << QByteArray() << "2"
                                    << "31" << false;
        QTest::newRow("invalid UTF-8 line")
            << QByteArray("[Settings]\nWindowState=\xc3\x28\nApertureSpeed=5\n" + preset) << "5"
            << "31" << true;
    }
    // Looks at the same file twice: as first read, then through a fresh Store after a write. The
    // write adds a position and an aperture preset, so the file really changes, and the values the
    // row expects must be the same in both looks.
    void damagedFile() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, apertureSpeed);
        QFETCH(QString, windowState);
        QFETCH(bool, presetReadable);
        WriteAll(m_path, contents);

        Store store(m_path);
        auto s = store.RetrieveSettings();
        QCOMPARE(s.value("ApertureSpeed"), apertureSpeed);
        QCOMPARE(s.value("WindowState"), windowState);
        QCOMPARE(s.value("AutoSearchOnStart"), QString("True"));
        QCOMPARE(store.RetrieveFocusPresetsCollection().has_value(), presetReadable);

        // The next write keeps every readable entry of the other groups.
        store.SetSettings({{"WindowPositionX", "1"}});
        store.StoreAperturePreset("UserAperture:>L<", "2");
        QVERIFY(store.WriteSettings());
        Store fresh(m_path);
        s = fresh.RetrieveSettings();
        QCOMPARE(s.value("ApertureSpeed"), apertureSpeed);
        QCOMPARE(s.value("WindowState"), windowState);
        QCOMPARE(s.value("WindowPositionX"), QString("1"));
        QCOMPARE(fresh.RetrieveFocusPresetsCollection().has_value(), presetReadable);
        if (presetReadable) QCOMPARE(fresh.RetrieveFocusPresetsCollection().value(), QStringList{"UserFocus:>L<5"});
        QCOMPARE(fresh.RetrieveAperturePresetsCollection().value(), QStringList{"UserAperture:>L<2"});
    }

    void keysWrittenAlwaysReachTheFileAtTheValueHeld() {
        const QByteArray before = "[Settings]\nWindowState = 31\nApertureSpeed = 2 ; mine\n";
        WriteAll(m_path, before);
        Store store(m_path);
        // Both held values handed back unchanged; only the keys named are written.
        SettingsDictionary d = store.RetrieveSettings();
        // The second argument names keys to be written even if their value equals the one held.
        // Without it, keys handed back unchanged leave their lines alone.
        store.SetSettings(d, {"WindowState", "WindowPositionX"});
        QVERIFY(store.WriteSettings());
        // WindowState loses its blanks because its line is written anew; ApertureSpeed was not
        // named and keeps its spacing and comment; WindowPositionX had no line, so it is added
        // with the default -1.
        QCOMPARE(ReadAll(m_path),
                 QByteArray("[Settings]\nWindowState=31\nApertureSpeed = 2 ; mine\nWindowPositionX=-1\n"));
        // A key that is not a setting is not made up.
        store.SetSettings(d, {"NoSuchKey"});
        QVERIFY(store.WriteSettings());
        QVERIFY(!ReadAll(m_path).contains("NoSuchKey"));
    }

    // A boolean is "true" or "false" in any case; any other value is an
    // unreadable line, named with its key, and the setting keeps its default
    // ("True" for the start-up search) rather than reading as false. Its
    // line stays as written.
    void booleanSettings_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("readable");
        QTest::newRow("True") << QByteArray("True") << "True" << true;
        QTest::newRow("lower case") << QByteArray("false") << "false" << true;
        QTest::newRow("upper case") << QByteArray("FALSE") << "FALSE" << true;
        QTest::newRow("mixed case") << QByteArray("tRUe") << "tRUe" << true;
        QTest::newRow("1") << QByteArray("1") << "True" << false;
        QTest::newRow("yes") << QByteArray("yes") << "True" << false;
        // The blank before the value is dropped and the comment cut off, but the blank in front of
        // the semicolon stays in the value read.
        QTest::newRow("blank and a comment") << QByteArray(" False ; off") << "False " << true;
        QTest::newRow("on") << QByteArray("on") << "True" << false;
        QTest::newRow("empty") << QByteArray() << "True" << false;
    }
    void booleanSettings() {
        QFETCH(QByteArray, value);
        QFETCH(QString, read);
        QFETCH(bool, readable);
        const QByteArray file = "[Settings]\nApertureSpeed=4\nAutoSearchOnStart=" + value + "\n[Other]\nx=\"1\n";
        WriteAll(m_path, file);
        Store store(m_path);
        const auto s = store.RetrieveSettings();
        QCOMPARE(s.value("AutoSearchOnStart"), read);
        QCOMPARE(s.value("ApertureSpeed"), QString("4"));
        QStringList names{"x on line 5"};
        if (!readable) names.prepend("AutoSearchOnStart on line 3");
        QCOMPARE(store.UnreadableLineNames(), names);
        QCOMPARE(store.UnreadableLines(), int(names.size()));
        // Handed back as read, nothing is written over the line.
        store.SetSettings(s);
        // The call before this one may hand back True for an unreadable value, which equals what
        // the store holds and so is no change. This one changes another key, to make sure a write
        // takes place.
        store.SetSettings({{"ApertureSpeed", "5"}});
        QVERIFY(store.WriteSettings());
        QCOMPARE(ReadAll(m_path), QByteArray(file).replace("ApertureSpeed=4", "ApertureSpeed=5"));
    }

    void writeReplacesTheFileInOneStep() {
        Store store(m_path);
        store.SetSettings({{"ApertureSpeed", "3"}});
        QVERIFY(store.WriteSettings());
        const QByteArray before = ReadAll(m_path);
        // A second name for the old file: an in-place rewrite would change it too.
        const QString link = m_path + ".old";
        QVERIFY(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(link).constData()) == 0);
        const ino_t oldInode = Inode(m_path);

        store.SetSettings({{"ApertureSpeed", "4"}});
        QVERIFY(store.WriteSettings());
        // The link keeps the old file alive, so its inode number cannot be reused for the new one,
        // which would make this check fail by chance.
        QVERIFY(Inode(m_path) != oldInode);
        QCOMPARE(ReadAll(link), before);
        QCOMPARE(Store(m_path).RetrieveSettings().value("ApertureSpeed"), QString("4"));
        // No temporary or lock file left behind.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files).size(), 2);
    }

    void unwritableFileOrFolderFailsAndKeepsTheFile_data() {
        QTest::addColumn<bool>("folder");  // the folder, else the file itself, cannot be written
        QTest::newRow("read-only folder") << true;
        QTest::newRow("read-only file") << false;
    }
    void unwritableFileOrFolderFailsAndKeepsTheFile() {
        QFETCH(bool, folder);
        Store store(m_path);
        store.SetSettings({{"ApertureSpeed", "3"}});
        // The first write goes through while nothing is blocked, so there is a file to protect
        // and, in one row, to make read-only.
        QVERIFY(store.WriteSettings());
        QCOMPARE(store.WriteProblem(), QString());
        const QByteArray before = ReadAll(m_path);
        const QString dir = QFileInfo(m_path).absolutePath();
        const QString blocked = folder ? dir : m_path;
        if (!MakeUnwritable(blocked)) QSKIP("cannot make a file unwritable here");
        // WriteProblem tells of the obstacle before a write is tried, whereas WriteError below
        // reports on the write that failed.
        QVERIFY2(store.WriteProblem().contains(blocked), qPrintable(store.WriteProblem()));

        // Nothing to change: nothing to fail.
        store.SetSettings(store.RetrieveSettings());
        QVERIFY(store.WriteSettings());

        store.SetSettings({{"ApertureSpeed", "9"}});
        store.StoreFocusPreset("UserFocus:>S_L<", "6");
        QVERIFY(!store.WriteSettings());
        QVERIFY2(store.WriteError().contains(blocked), qPrintable(store.WriteError()));
        QCOMPARE(ReadAll(m_path), before);
        // The run goes on with what it holds.
        QCOMPARE(store.RetrieveSettings().value("ApertureSpeed"), QString("9"));

        // Once it can be written again, the held changes get there.
        MakeWritable(blocked);
        QCOMPARE(store.WriteProblem(), QString());
        // No setter is called again: the failed write must have left both changes pending in the
        // store.
        QVERIFY(store.WriteSettings());
        QCOMPARE(store.WriteError(), QString());
        Store fresh(m_path);
        QCOMPARE(fresh.RetrieveSettings().value("ApertureSpeed"), QString("9"));
        QCOMPARE(fresh.RetrieveFocusPresetsCollection().value(), QStringList{"UserFocus:>S_L<6"});
    }

    void fullFileSystemKeepsThePreviousFile() {
        const QString dir = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(dir));
        // Mounting needs privileges, so the test is skipped where they are missing. The size of
        // 64k has to hold the first settings file and later the one with the 32 KiB value.
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a small file system here");
        // Noted right after the mount, so cleanup unmounts it even if a check below fails.
        m_mountPoint = dir;

        Store store(m_path);
        store.SetSettings(NonDefaultSettings());
        QVERIFY(store.WriteSettings());
        const QByteArray before = ReadAll(m_path);
        {
            // Fill the file system up to the last byte.
            QFile filler(dir + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // The flush forces each block out of the buffer of QFile, so a full file system is
            // noticed at once. The loop ends at the first block that does not fit.
            while (filler.write(block) == block.size() && filler.flush()) {}
        }
        // Too big for the full file system, so the write has to fail, yet small enough to fit once
        // the filler is gone.
        store.StoreLensParms("User:>Big<", QString(32 * 1024, QLatin1Char('A')));
        store.SetSettings({{"ApertureSpeed", "1"}});
        QVERIFY(!store.WriteSettings());
        QCOMPARE(ReadAll(m_path), before);
        QCOMPARE(Store(m_path).RetrieveSettings(), NonDefaultSettings());

        QVERIFY(QFile::remove(dir + "/filler"));
        QVERIFY(store.WriteSettings());
        QVERIFY(Store(m_path).AreLensParmsStored("User:>Big<"));
    }

    void impossibleLocationFailsQuietly() {
        WriteAll(m_path, "[Settings]\n");
        // The path goes through a regular file, so its folder cannot be created. Reading gives
        // defaults, the write returns false, and the value set stays in memory for the run.
        Store store(m_path + "/below-a-file/settings.ini");
        QCOMPARE(store.RetrieveSettings().value("WindowState"), QString("31"));
        store.SetSettings({{"WindowState", "1"}});
        QVERIFY(!store.WriteSettings());
        QCOMPARE(store.RetrieveSettings().value("WindowState"), QString("1"));
    }

    void missingDirectoryIsCreated() {
        // Two levels of folders are missing here, and the store has to create both. The path is
        // not the one made by init; it goes away with the temporary folder.
        Store store(m_configHome.filePath("new/deeper/settings.ini"));
        store.SetSettings({{"WindowState", "1"}});
        QVERIFY(store.WriteSettings());
        QVERIFY(QFile::exists(m_configHome.filePath("new/deeper/settings.ini")));
    }

    void programStoreFollowsItsFile() {
        // The instance-free facade over a file of this test's choosing.
        Prefs::Settings::UseFile(m_path);
        QCOMPARE(Prefs::Settings::FilePath(), m_path);
        Prefs::Settings::StoreFocusPreset("UserFocus:>S_L<", "2");
        Prefs::Settings::SetSettings({{"DistanceUnits", "f"}});
        QVERIFY(Prefs::Settings::WriteSettings());
        // This 3 is held in memory and not written; Reload goes back to the file, so the 2 from
        // the write above is expected.
        Prefs::Settings::StoreFocusPreset("UserFocus:>S_L<", "3");
        Prefs::Settings::Reload();  // drops the unwritten change
        QCOMPARE(Prefs::Settings::RetrieveFocusPresetsCollection().value(), QStringList{"UserFocus:>S_L<2"});
        QCOMPARE(Prefs::Settings::RetrieveSettings().value("DistanceUnits"), QString("f"));
    }
};

// Creates a core application without a GUI, which is enough here and lets the tests run without a
// display.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settingsstore.moc"
