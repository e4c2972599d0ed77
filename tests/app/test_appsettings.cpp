// Typed access to the settings dictionary and how the window applies it.
#include <QtTest>

#include "app/appsettings.h"
#include "app/settings.h"

namespace {
// A dictionary from "key=value;key=value"; "-" gives no dictionary at all.
std::optional<SettingsDictionary> Dict(const QString& pairs) {
    // No dictionary and an empty one are different cases: "-" ends up as a null pointer in the
    // functions under test, while "" skips the loop and gives a dictionary without keys.
    if (pairs == "-") return std::nullopt;
    SettingsDictionary d;
    for (const QString& pair : pairs.split(';', Qt::SkipEmptyParts)) {
        // The split is at the first '=', and nothing is trimmed. "k= -12 " therefore stores " -12
        // " with its blanks, which the rows on blank handling depend on.
        const auto eq = pair.indexOf('=');
        d.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return d;
}
// The pointer leads into the optional it was given, so it is valid only as long as that optional
// lives. Tests that use it in several statements keep the dictionary in a local variable first.
const SettingsDictionary* Ptr(const std::optional<SettingsDictionary>& d) { return d ? &*d : nullptr; }
}  // namespace

// Qt Test runs each private slot as a test and, where a slot of the same name with "_data" exists,
// calls that first to fill a table and then runs the test once per row. A QFETCH must name a
// column of that table and use its type.
class TestAppSettings : public QObject {
    Q_OBJECT
private slots:
    // The same call replaces the value of a present key and adds an absent one. Comparing the
    // whole dictionary also shows that DistanceUnits is left alone.
    void changeSetting() {
        SettingsDictionary d{{"ApertureSpeed", "2"}, {"DistanceUnits", "m"}};
        ChangeSetting(&d, "ApertureSpeed", "5");
        ChangeSetting(&d, "WindowState", "7");
        QCOMPARE(d, (SettingsDictionary{{"ApertureSpeed", "5"}, {"DistanceUnits", "m"}, {"WindowState", "7"}}));
        ChangeSetting(nullptr, "ApertureSpeed", "9");  // ignored, no crash
    }

    // Each row gives one stored value and what all three accessors make of it, so that a value can
    // be good for one and useless for another. Where hasInt is false the integer column is only a
    // filler and is not compared.
    void accessors_data() {
        QTest::addColumn<QString>("dict");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<bool>("hasInt");
        QTest::addColumn<int>("integer");
        QTest::newRow("True") << "k=True"
                              << "True" << true << false << 0;
        QTest::newRow("lower-case true") << "k=true"
                                         << "true" << true << false << 0;
        QTest::newRow("upper-case TRUE") << "k=TRUE"
                                         << "TRUE" << true << false << 0;
        QTest::newRow("False") << "k=False"
                               << "False" << false << false << 0;
        // The boolean reader accepts the word true in any case but not a number, so "1" is false
        // as a boolean and still 1 as an integer.
        QTest::newRow("1 is no boolean") << "k=1"
                                         << "1" << false << true << 1;
        // The blank is ignored for the boolean but kept in the string: the text accessor hands out
        // the value exactly as stored.
        QTest::newRow("True with blank") << "k=True "
                                         << "True " << true << false << 0;
        QTest::newRow("decimal") << "k=7"
                                 << "7" << false << true << 7;
        QTest::newRow("blanks and sign") << "k= -12 "
                                         << " -12 " << false << true << -12;
        QTest::newRow("plus sign") << "k=+3"
                                   << "+3" << false << true << 3;
        QTest::newRow("not a number") << "k=fast"
                                      << "fast" << false << false << 0;
        QTest::newRow("fraction") << "k=1.5"
                                  << "1.5" << false << false << 0;
        // 2147483648 is one more than the largest 32-bit integer. It has to give no value at all,
        // not a wrapped negative one, while the minimum in the next row still fits.
        QTest::newRow("beyond 32 bits") << "k=2147483648"
                                        << "2147483648" << false << false << 0;
        QTest::newRow("32-bit minimum") << "k=-2147483648"
                                        << "-2147483648" << false << true << int(INT32_MIN);
        // An empty value, an absent key and a missing dictionary look the same to the caller:
        // empty text, false and no integer.
        QTest::newRow("empty value") << "k="
                                     << "" << false << false << 0;
        QTest::newRow("absent key") << "other=1"
                                    << "" << false << false << 0;
        QTest::newRow("no dictionary") << "-"
                                       << "" << false << false << 0;
    }
    void accessors() {
        QFETCH(QString, dict);
        QFETCH(QString, text);
        QFETCH(bool, boolean);
        QFETCH(bool, hasInt);
        QFETCH(int, integer);
        const auto d = Dict(dict);
        QCOMPARE(GetStringForKey(Ptr(d), "k"), text);
        QCOMPARE(GetBooleanForKey(Ptr(d), "k"), boolean);
        const auto i = GetIntForKey(Ptr(d), "k");
        // A failing QCOMPARE leaves the test function, so the dereference below is reached only
        // when the value is really there.
        QCOMPARE(i.has_value(), hasInt);
        if (hasInt) QCOMPARE(*i, integer);
    }

    // The function searches plain text for a name followed by a quoted value. A name that does not
    // occur is a success with an empty value; a name that occurs without a complete pair of quotes
    // after it is a failure. The ok column keeps these two apart.
    void fieldFromDictionary_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "version=\"1.1.12\""
                               << "version" << true << "1.1.12";
        QTest::newRow("among others") << "app=\"x\"\nversion = \"2.0.1\"\nlib=\"19y\""
                                      << "version" << true << "2.0.1";
        QTest::newRow("empty value") << "version=\"\""
                                     << "version" << true << "";
        QTest::newRow("missing field") << "library=\"19\""
                                       << "version" << true << "";
        QTest::newRow("empty text") << ""
                                    << "version" << true << "";
        QTest::newRow("only one quote") << "version=\"1.1.12"
                                        << "version" << false << "";
        // Quotes in front of the name do not count: "1.1" is complete here, but nothing quoted
        // follows version, so the result is a failure.
        QTest::newRow("no quote after field") << "\"1.1\" version=1.1"
                                              << "version" << false << "";
        // The first occurrence of the name decides, even inside a longer name.
        QTest::newRow("first occurrence") << "lib_version=\"19\" version=\"1.1\""
                                          << "version" << true << "19";
    }
    void fieldFromDictionary() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        const auto got = GetFieldFromDictionary(text, field);
        QCOMPARE(got.has_value(), ok);
        if (ok) QCOMPARE(*got, value);
    }

    // Rows name only the keys they are about, so the other columns show the fallbacks: standard
    // baud search, speed 2 and feet. Feet is the fallback of the reader only; the default settings
    // of a first run choose metric.
    void applySettings_data() {
        QTest::addColumn<QString>("dict");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("metric");
        QTest::newRow("metric") << "DistanceUnits=m" << false << 2 << true;
        // Only the exact lower-case "m" means metric. Units are compared by case, unlike the
        // boolean words.
        QTest::newRow("upper-case M is feet") << "DistanceUnits=M" << false << 2 << false;
        QTest::newRow("empty units is feet") << "DistanceUnits=" << false << 2 << false;
        QTest::newRow("f is feet") << "DistanceUnits=f" << false << 2 << false;
        QTest::newRow("extended baud") << "ExtendedBaudSearch=True;DistanceUnits=m" << true << 2 << true;
        QTest::newRow("lower-case true is on") << "ExtendedBaudSearch=true" << true << 2 << false;
        QTest::newRow("non-numeric speed") << "ApertureSpeed=fast" << false << 2 << false;
        // Reading keeps a speed outside the range as it was stored, 0 and 15 here. Bringing it
        // into range is the separate step tested by clampApertureSpeed.
        QTest::newRow("speed 0 not clamped yet") << "ApertureSpeed=0" << false << 0 << false;
        QTest::newRow("speed 15 not clamped yet") << "ApertureSpeed= 15" << false << 15 << false;
        QTest::newRow("speed 7") << "ApertureSpeed=7" << false << 7 << false;
        QTest::newRow("no dictionary") << "-" << false << 2 << false;
    }
    void applySettings() {
        QFETCH(QString, dict);
        QFETCH(bool, extended);
        QFETCH(int, speed);
        QFETCH(bool, metric);
        // The temporary dictionary lives until the end of this statement, which is long enough
        // because the settings are returned as an object of their own.
        const auto a = ReadAppSettings(Ptr(Dict(dict)));
        QCOMPARE(a.checkExtendedBaudRates, extended);
        QCOMPARE(a.apertureSpeed, speed);
        QCOMPARE(a.metricUnits, metric);
    }

    // Six different values make a mix-up of two fields visible. The keys are spelled as they are
    // stored, "Course" included, and an empty stored shortcut stays empty.
    void applySettingsShortcutKeys() {
        const SettingsDictionary d{
            {"FocusInFineString", "Up"},        {"FocusInCourseString", "PgUp"},     {"FocusOutFineString", "Down"},
            {"FocusOutCourseString", "PgDown"}, {"ApertureOpenString", "Ctrl+Left"}, {"ApertureCloseString", ""},
        };
        const auto a = ReadAppSettings(&d);
        QCOMPARE(QStringList({a.focusInFineString, a.focusInCourseString, a.focusOutFineString, a.focusOutCourseString,
                              a.apertureOpenString, a.apertureCloseString}),
                 QStringList({"Up", "PgUp", "Down", "PgDown", "Ctrl+Left", ""}));
    }

    void storeDefaultsApplyAsIntended() {
        // What a first run gets: metric units, speed 2, standard baud search,
        // all sections open, centred window, automatic search.
        const auto defaults = Prefs::DefaultApplicationSettings();
        const auto a = ReadAppSettings(&defaults);
        QVERIFY(a.metricUnits);
        QVERIFY(!a.checkExtendedBaudRates);
        QCOMPARE(a.apertureSpeed, 2);
        // 31 is also what windowPlacement expects when the state is missing or malformed, so a
        // fresh store and a damaged one open the window the same way.
        QCOMPARE(WindowStateFromSettings(&defaults), 31);
        QVERIFY(!StoredWindowPosition(&defaults));
        QVERIFY(GetBooleanForKey(&defaults, SettingKey::AutoSearchOnStart));
    }

    // The last device's port first is on unless the file switches it off;
    // the last device itself needs both its keys and a usable rate.
    void lastDevice_data() {
        QTest::addColumn<QString>("dict");
        QTest::addColumn<bool>("tryFirst");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::newRow("nothing stored") << "" << true << QString() << 0;
        QTest::newRow("switched off") << "TryLastDevicePortFirst=False" << false << QString() << 0;
        // This switch differs from the other booleans: an unreadable word leaves it on, where
        // GetBooleanForKey would give false.
        QTest::newRow("unreadable switch stays on") << "TryLastDevicePortFirst=no" << true << QString() << 0;
        QTest::newRow("remembered") << "LastDevicePort=/dev/serial/by-id/usb-A;LastDeviceBaud=19200" << true
                                    << "/dev/serial/by-id/usb-A" << 19200;
        QTest::newRow("rate missing") << "LastDevicePort=ttyUSB0" << true << QString() << 0;
        QTest::newRow("rate not a number") << "LastDevicePort=ttyUSB0;LastDeviceBaud=fast" << true << QString() << 0;
        // A port of blanks only counts as no port, even with a good rate next to it.
        QTest::newRow("port blank") << "LastDevicePort= ;LastDeviceBaud=19200" << true << QString() << 0;
    }
    void lastDevice() {
        QFETCH(QString, dict);
        QFETCH(bool, tryFirst);
        QFETCH(QString, port);
        QFETCH(int, baud);
        const auto d = Dict(dict);
        QCOMPARE(ReadAppSettings(Ptr(d)).tryLastDevicePortFirst, tryFirst);
        const auto last = StoredLastDevice(Ptr(d));
        QCOMPARE(last.has_value(), !port.isEmpty());
        if (last) QCOMPARE(*last, std::make_pair(port, baud));
        // What is written back reads the same.
        if (last) {
            // Writing and reading are checked against each other, so a change to the key names or
            // the number format on one side alone fails here.
            const SettingsDictionary written = LastDeviceSettings(port, baud);
            QCOMPARE(StoredLastDevice(&written), last);
        }
        // This part does not depend on the row. A default object has the switch on, so turning it
        // off is the single difference and must be written as "False", since a missing key would
        // read as on again.
        AppSettings off;
        off.tryLastDevicePortFirst = false;
        QCOMPARE(ChangedSettings(AppSettings{}, off),
                 (SettingsDictionary{{SettingKey::TryLastDevicePortFirst, QStringLiteral("False")}}));
    }

    // The valid range is 1 to 10 with both ends included: 0 and -4 become 1, 15 becomes 10, and
    // values inside pass unchanged.
    void clampApertureSpeed_data() {
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("negative") << -4 << 1;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("5") << 5 << 5;
        QTest::newRow("10") << 10 << 10;
        QTest::newRow("15") << 15 << 10;
    }
    void clampApertureSpeed() {
        QFETCH(int, in);
        QFETCH(int, out);
        QCOMPARE(ClampApertureSpeed(in), out);
    }

    void changedSettingsAreExactlyTheDifferences() {
        const SettingsDictionary stored{{"AutoSearchOnStart", "True"},
                                        {"ApertureSpeed", "15"},
                                        {"DistanceUnits", "m"},
                                        {"FocusInFineString", "Up"},
                                        {"ExtendedBaudSearch", "False"}};
        const AppSettings from = ReadAppSettings(&stored);
        // Comparing settings with themselves must give nothing to write, even though the stored
        // speed 15 is out of range: the comparison does not correct values on the way.
        QCOMPARE(ChangedSettings(from, from), SettingsDictionary{});
        // Read back, the stored form of a change gives the changed value.
        AppSettings to = from;
        // The changes cover each kind of value: booleans both ways, a number, the units, a
        // shortcut cleared and one newly set. ExtendedBaudSearch stays as it was and so must not
        // turn up in the result.
        to.autoSearchOnStart = false;
        to.rememberWindowPosition = true;
        to.apertureSpeed = 10;
        to.metricUnits = false;
        to.focusInFineString.clear();
        to.apertureCloseString = "Ctrl+Shift+D";
        // A cleared shortcut has to be written as an empty string. Were its key left out, the
        // merge below would keep the old "Up".
        const SettingsDictionary changed = ChangedSettings(from, to);
        QCOMPARE(changed, (SettingsDictionary{{"AutoSearchOnStart", "False"},
                                              {"RememberWindowPosition", "True"},
                                              {"ApertureSpeed", "10"},
                                              {"DistanceUnits", "f"},
                                              {"FocusInFineString", ""},
                                              {"ApertureCloseString", "Ctrl+Shift+D"}}));
        // Laying the changes over the stored dictionary imitates a save. Reading the result must
        // give exactly the edited settings, untouched fields included.
        SettingsDictionary after = stored;
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) after.insert(it.key(), *it);
        QCOMPARE(ReadAppSettings(&after), to);
    }

    // The dialog can only decide about ports it showed. A stored port that was not shown stays, a
    // shown one is kept only if selected, and the kept hidden ports come before the selected ones.
    void portsToIgnoreAfterTheDialog_data() {
        QTest::addColumn<QString>("stored");  // "-": none stored
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("after");
        QTest::newRow("none stored, one chosen") << "-"
                                                 << "A,B"
                                                 << "B"
                                                 << "B";
        QTest::newRow("deselected goes") << "A,B"
                                         << "A,B"
                                         << "B"
                                         << "B";
        // Z was not on show, so the empty selection says nothing about it and it stays; A was
        // shown and not selected, so it goes.
        QTest::newRow("unplugged stays") << "Z,A"
                                         << "A,B"
                                         << ""
                                         << "Z";
        // The selected ports keep the order of the selection, B before A, and not the order in
        // which they were shown.
        QTest::newRow("unplugged stays, new after it") << "Z"
                                                       << "A,B"
                                                       << "B,A"
                                                       << "Z,B,A";
        QTest::newRow("already stored, not twice") << "A"
                                                   << "A"
                                                   << "A"
                                                   << "A";
    }
    void portsToIgnoreAfterTheDialog() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, selected);
        QFETCH(QString, after);
        auto list = [](const QString& s) { return s.split(',', Qt::SkipEmptyParts); };
        // "-" becomes a missing list and an empty string an empty one, because the function takes
        // an optional and has to cope with nothing stored.
        const std::optional<QStringList> held = stored == "-" ? std::nullopt : std::optional(list(stored));
        QCOMPARE(PortsToIgnoreAfter(held, list(shown), list(selected)), list(after));
    }

    // A position counts only when remembering is on and both coordinates are numbers that are not
    // negative; one bad coordinate discards both. Without a position the x and y columns are
    // fillers.
    void windowPlacement_data() {
        QTest::addColumn<QString>("dict");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("remembered") << "RememberWindowPosition=True;WindowPositionX=10;WindowPositionY=20;WindowState=5"
                                    << 5 << true << 10 << 20;
        // Zero is a valid coordinate, so the top left corner must not be mistaken for a missing
        // position.
        QTest::newRow("origin") << "RememberWindowPosition=True;WindowPositionX=0;WindowPositionY=0" << 31 << true << 0
                                << 0;
        QTest::newRow("negative centres")
            << "RememberWindowPosition=True;WindowPositionX=-1;WindowPositionY=20" << 31 << false << 0 << 0;
        QTest::newRow("malformed centres")
            << "RememberWindowPosition=True;WindowPositionX=ten;WindowPositionY=20" << 31 << false << 0 << 0;
        QTest::newRow("not remembered") << "RememberWindowPosition=False;WindowPositionX=10;WindowPositionY=20" << 31
                                        << false << 0 << 0;
        QTest::newRow("malformed state") << "WindowState=all" << 31 << false << 0 << 0;
        QTest::newRow("no dictionary") << "-" << 31 << false << 0 << 0;
    }
    void windowPlacement() {
        QFETCH(QString, dict);
        QFETCH(int, state);
        QFETCH(bool, placed);
        QFETCH(int, x);
        QFETCH(int, y);
        const auto d = Dict(dict);
        QCOMPARE(WindowStateFromSettings(Ptr(d)), state);
        const auto pos = StoredWindowPosition(Ptr(d));
        QCOMPARE(pos.has_value(), placed);
        if (pos) QCOMPARE(*pos, std::make_pair(x, y));
    }

    // The arguments after the dictionary are x, y and state. The existing state is replaced, the
    // coordinates are added and other keys stay. A negative coordinate is written unchanged; it is
    // the reading side that rejects one, as windowPlacement shows for x.
    void recordWindowPlacement() {
        SettingsDictionary d{{"WindowState", "31"}, {"AutoSearchOnStart", "False"}};
        RecordWindowPlacement(&d, 64, -3, 6);
        QCOMPARE(d, (SettingsDictionary{{"WindowState", "6"},
                                        {"AutoSearchOnStart", "False"},
                                        {"WindowPositionX", "64"},
                                        {"WindowPositionY", "-3"}}));
    }
};

// The guiless main creates only a QCoreApplication, so the tests need no display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_appsettings.moc"
