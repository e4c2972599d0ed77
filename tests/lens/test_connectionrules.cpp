// Rules behind the main window's device connection: device error answers,
// the library name and letter version, the aperture speed sent to the
// library, search results and the feature decisions for an identified unit.
#include <QtTest>

#include "lens/connectionrules.h"

using namespace TOVLensController;

// Each test is paired with a _data slot and runs once for each of its rows. Enum values and
// optional flags go through the tables as int, so those types need no metatype declaration.
class TestConnectionRules : public QObject {
    Q_OBJECT
private slots:
    void errorCode_data();
    void errorCode();
    void libraryNameAndLetters_data();
    void libraryNameAndLetters();
    void apertureSpeed_data();
    void apertureSpeed();
    void searchResult_data();
    void searchResult();
    void searchProblemText_data();
    void searchProblemText();
    void portBaud_data();
    void portBaud();
    void unitFeatures_data();
    void unitFeatures();
    void platformFromVersionAnswer_data();
    void platformFromVersionAnswer();
    void deviceControls_data();
    void deviceControls();
};

// The table fixes two thresholds. For an answer starting with BE, 50 is enough to count as the
// newer platform; the other answers need 100. Without a readable version number the unit counts as
// the older platform.
void TestConnectionRules::platformFromVersionAnswer_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("newPlatform");
    QTest::newRow("older library v18") << "s:C2v18" << false;
    QTest::newRow("older library v19y answers 19") << "s:CBv19" << false;
    // The dotted version arrives as one number: 2.13 as 113 and 2.0 as 100. So 100 is the smallest
    // number here that must count as new, and 99 the largest that must not.
    QTest::newRow("library v2.13 answers 113") << "s:B1v113" << true;
    QTest::newRow("library v2.0 answers 100") << "s:C2v100" << true;
    QTest::newRow("library 99") << "s:B1v99" << false;
    QTest::newRow("newer bootloader 52") << "s:BEv52" << true;
    QTest::newRow("newer bootloader 50") << "s:BEv50" << true;
    QTest::newRow("older bootloader 45") << "s:BEv45" << false;
    QTest::newRow("no number") << "s:B1vx" << false;
    QTest::newRow("no version answer") << "ERR1" << false;
    QTest::newRow("nothing") << "" << false;
}

void TestConnectionRules::platformFromVersionAnswer() {
    QFETCH(QString, answer);
    QTEST(NewPlatformFromVersionAnswer(answer.toStdString()), "newPlatform");
}

// There are three kinds of outcome: 0 when the text holds no ERR, the number after the first ERR
// when the whole rest is a number, and -1 when it is not.
void TestConnectionRules::errorCode_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("plain error") << "ERR25" << 25;
    QTest::newRow("no error") << "OK" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("bare ERR") << "ERR" << -1;
    QTest::newRow("blanks around") << "ERR  17 " << 17;
    QTest::newRow("line end kept") << "ERR6\r" << 6;
    QTest::newRow("text before ERR") << "lv:ERR17" << 17;
    // After the first ERR comes "3 ERR4", which is not a number as a whole, so neither 3 nor 4 is
    // returned.
    QTest::newRow("first ERR decides") << "ERR3 ERR4" << -1;
    QTest::newRow("trailing text") << "ERR12x" << -1;
    // The sign is read as part of the number, so a negative result does not by itself mean that
    // the code was unreadable.
    QTest::newRow("signed") << "ERR-2" << -2;
    QTest::newRow("overflow") << "ERR99999999999" << -1;
    QTest::newRow("lower case is not an error") << "err5" << 0;
}

void TestConnectionRules::errorCode() {
    QFETCH(QString, answer);
    QFETCH(int, code);
    QCOMPARE(GetErrorCode(answer.toStdString()), code);
}

// The name is the text before the last blank, and the letters come from the word after it. Digits
// around the letters are dropped, so v1a2 gives a, but at the front a dot ends the dropping:
// v2.13b gives .13b.
void TestConnectionRules::libraryNameAndLetters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letters");
    QTest::newRow("letter y") << "Canon LC-540 Library v19y"
                              << "Canon LC-540 Library"
                              << "y";
    QTest::newRow("digits only") << "Canon LC-540 Library v18"
                                 << "Canon LC-540 Library"
                                 << "";
    QTest::newRow("dotted keeps the dot") << "Canon LC-540 Library v2.13b"
                                          << "Canon LC-540 Library"
                                          << ".13b";
    QTest::newRow("letters inside stay") << "Lib v1a2"
                                         << "Lib"
                                         << "a";
    QTest::newRow("single word") << "v20"
                                 << ""
                                 << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // The blank at the end makes the last word empty, so the name keeps both words and there are
    // no letters to return.
    QTest::newRow("trailing blank") << "Canon Library "
                                    << "Canon Library"
                                    << "";
    QTest::newRow("double blank keeps empty word") << "A  B v3x"
                                                   << "A  B"
                                                   << "x";
}

void TestConnectionRules::libraryNameAndLetters() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, letters);
    QCOMPARE(QString::fromStdString(LibraryBaseName(text.toStdString())), name);
    QCOMPARE(QString::fromStdString(LibraryLetterVersion(text.toStdString())), letters);
}

// Settings from 1 to 9 go out unchanged and anything lower becomes 1. From 10 on, 50 is sent, so
// the scale jumps at its end: 9 gives 9, but 10 gives 50.
void TestConnectionRules::apertureSpeed_data() {
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("sent");
    QTest::newRow("negative") << -3 << 1;
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("slowest") << 1 << 1;
    QTest::newRow("middle") << 5 << 5;
    QTest::newRow("nine") << 9 << 9;
    QTest::newRow("fastest") << 10 << 50;
    QTest::newRow("above range") << 11 << 50;
}

void TestConnectionRules::apertureSpeed() {
    QFETCH(int, setting);
    QFETCH(int, sent);
    QCOMPARE(LibraryApertureSpeed(setting), sent);
}

// Both functions get the same text in each row. NoDeviceFoundText() does not look at the outcome:
// it puts whatever follows the colon into the parentheses, and without a colon it gives the plain
// sentence.
void TestConnectionRules::searchResult_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("notFoundText");
    const QString plain = "No TOV Device Found";
    QTest::newRow("none") << "None" << int(SearchOutcome::None) << plain;
    QTest::newRow("none on port") << "None: On Port ttyUSB0" << int(SearchOutcome::None)
                                  << "No TOV Device Found   ( On Port ttyUSB0 )";
    QTest::newRow("none port and baud") << "None: On Port pts/3 At 9600 Baud" << int(SearchOutcome::None)
                                        << "No TOV Device Found   ( On Port pts/3 At 9600 Baud )";
    QTest::newRow("none baud only") << "None At 9600 Baud" << int(SearchOutcome::None) << plain;
    QTest::newRow("legacy") << "Legacy only" << int(SearchOutcome::LegacyOnly) << plain;
    QTest::newRow("error") << "Error" << int(SearchOutcome::Error) << plain;
    // The word None inside a path does not make the result a None outcome. The message shows
    // "(115200 )" without a leading blank because the text has none after its colon.
    QTest::newRow("found on a path holding None")
        << "/tmp/None/adapter:115200" << int(SearchOutcome::Found) << "No TOV Device Found   (115200 )";
}

void TestConnectionRules::searchResult() {
    QFETCH(QString, result);
    QFETCH(int, outcome);
    QFETCH(QString, notFoundText);
    QCOMPARE(int(ClassifySearchResult(result.toStdString())), outcome);
    QCOMPARE(QString::fromStdString(NoDeviceFoundText(result.toStdString())), notFoundText);
}

// The box that wraps gets the whole reason, from the texts the search makes.
void TestConnectionRules::searchProblemText_data() {
    QTest::addColumn<QString>("unitText");
    QTest::addColumn<QString>("expected");  // "-" for none
    QTest::newRow("no such device") << QString::fromStdString(
                                           NoDeviceFoundText(ReadSearchResult("None: On Port ttyUSB7: no such device")))
                                    << "No TOV Device Found: On Port ttyUSB7: no such device";
    // This reason gets a further sentence with the command to run, whereas the one in the row
    // above is passed on as it is. The input holds a non-ASCII dash, which fromStdString decodes
    // as UTF-8.
    QTest::newRow("permission denied gets the fix")
        << QString::fromStdString(NoDeviceFoundText(ReadSearchResult(
               "None: On Port ttyUSB0 At 9600 Baud: permission denied \u2014 add yourself to the dialout group")))
        << "No TOV Device Found: On Port ttyUSB0 At 9600 Baud: permission denied \u2014 add yourself to the dialout "
           "group. Serial ports belong to the group dialout: run  sudo usermod -aG dialout $USER  and log in again.";
    // The same box also shows texts without a reason to explain. A plain message, a library name
    // and a running search all give no problem text.
    QTest::newRow("no detail") << "No TOV Device Found"
                               << "-";
    QTest::newRow("a library name") << "Canon LC-540 Library v19y"
                                    << "-";
    QTest::newRow("a search under way") << "Looking..."
                                        << "-";
}

void TestConnectionRules::searchProblemText() {
    QFETCH(QString, unitText);
    QFETCH(QString, expected);
    const std::optional<std::string> got = SearchProblemText(unitText.toStdString());
    // A dash marks an empty optional, so a text that is present but empty would still fail against
    // it.
    QCOMPARE(got ? QString::fromStdString(*got) : QStringLiteral("-"), expected);
}

// The split is at the first colon, so a:b:c has port a and baud b:c. Without a colon the whole
// text is the port, and the empty baud leaves two blanks in a row in the title.
void TestConnectionRules::portBaud_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("title");
    QTest::newRow("usb") << "ttyUSB0:115200"
                         << "ttyUSB0"
                         << "115200"
                         << "TOV Device Interface - ttyUSB0, 115200 Baud";
    QTest::newRow("pts path") << "pts/7:19200"
                              << "pts/7"
                              << "19200"
                              << "TOV Device Interface - pts/7, 19200 Baud";
    QTest::newRow("first colon splits") << "a:b:c"
                                        << "a"
                                        << "b:c"
                                        << "TOV Device Interface - a, b:c Baud";
    QTest::newRow("no colon") << "ttyS0"
                              << "ttyS0"
                              << ""
                              << "TOV Device Interface - ttyS0,  Baud";
}

void TestConnectionRules::portBaud() {
    QFETCH(QString, text);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, title);
    const std::string p = PortFromPortBaud(text.toStdString());
    const std::string b = BaudFromPortBaud(text.toStdString());
    QCOMPARE(QString::fromStdString(p), port);
    QCOMPARE(QString::fromStdString(b), baud);
    QCOMPARE(QString::fromStdString(FoundDeviceTitle(p, b)), title);
    // Each of these texts must also be classed as found. No baud is needed for that, as the row
    // with ttyS0 alone shows.
    QCOMPARE(int(ClassifySearchResult(text.toStdString())), int(SearchOutcome::Found));
}

// Optional flags are written -1 (left as they were), 0 or 1.
void TestConnectionRules::unitFeatures_data() {
    QTest::addColumn<bool>("noLibrary");
    QTest::addColumn<QString>("swrev");
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("libraryRuns");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("newPlatform");
    QTest::addColumn<int>("newFeatures");
    QTest::addColumn<int>("distanceStops");
    QTest::addColumn<int>("master");

    const QString staying = "No Valid Library Found - Staying In Bootloader";
    const QString lib = "Canon LC-540 Library ";
    // Bootloader only: the platform comes from the bootloader revision and
    // nothing library-dependent changes.
    QTest::newRow("bootloader new platform") << true << "52"
                                             << "" << false << staying << true << -1 << -1 << -1;
    // 50 is the smallest bootloader revision that gives the newer platform; 49 in the next row
    // still gives the older one.
    QTest::newRow("bootloader at 50") << true << "50"
                                      << "" << false << staying << true << -1 << -1 << -1;
    QTest::newRow("bootloader old platform") << true << "49"
                                             << "" << false << staying << false << -1 << -1 << -1;
    QTest::newRow("bootloader unreadable") << true << "Error"
                                           << "" << false << staying << false << -1 << -1 << -1;
    // noLibrary outweighs the library text. A running v2.13 would give the newer platform, but
    // here revision 12 decides and the optional flags stay unset.
    QTest::newRow("recovery ignores library")
        << true << "12" << lib + "v2.13" << false << staying << false << -1 << -1 << -1;
    // Libraries of the older platform, around the two thresholds.
    QTest::newRow("v17") << false << "12" << lib + "v17" << true << lib + "v17" << false << 0 << 0 << 0;
    // 18 switches on the new features and the distance stops together. The master needs more: v19
    // leaves it off, while v19y and v20 turn it on.
    QTest::newRow("v18") << false << "12" << lib + "v18" << true << lib + "v18" << false << 1 << 1 << 0;
    QTest::newRow("v19") << false << "12" << lib + "v19" << true << lib + "v19" << false << 1 << 1 << 0;
    QTest::newRow("v19y") << false << "12" << lib + "v19y" << true << lib + "v19y" << false << 1 << 1 << 1;
    QTest::newRow("v20") << false << "12" << lib + "v20" << true << lib + "v20" << false << 1 << 1 << 1;
    // The version cannot be read, so the flags are turned off, written 0, and not left unset as
    // they are without a library.
    QTest::newRow("upper-case V unreadable")
        << false << "12" << lib + "V20" << true << lib + "V20" << false << 0 << 0 << 0;
    // A running library never takes the platform from the bootloader.
    QTest::newRow("v17 on bootloader 52")
        << false << "52" << lib + "v17" << true << lib + "v17" << false << 0 << 0 << 0;
    // Dotted versions: the newer platform with all its features.
    QTest::newRow("v2.13") << false << "52" << lib + "v2.13" << true << lib + "v2.13" << true << 1 << 1 << 1;
    // The dotted form brings the newer platform and its new features even for a low version, but
    // not the distance stops or the master.
    QTest::newRow("v1.05 below 18 still new platform")
        << false << "52" << lib + "v1.05" << true << lib + "v1.05" << true << 1 << 0 << 0;
    // ERR17: shown as staying in the bootloader, but still a running library.
    QTest::newRow("ERR17") << false << "12"
                           << "ERR17" << true << staying << false << 0 << 0 << 0;
    // An empty answer still counts as a running library, so the flags are turned off rather than
    // left alone, and the box stays empty.
    QTest::newRow("no answer") << false << "12"
                               << "" << true << "" << false << 0 << 0 << 0;
}

void TestConnectionRules::unitFeatures() {
    QFETCH(bool, noLibrary);
    QFETCH(QString, swrev);
    QFETCH(QString, library);
    QFETCH(bool, libraryRuns);
    QFETCH(QString, box);
    QFETCH(bool, newPlatform);
    QFETCH(int, newFeatures);
    QFETCH(int, distanceStops);
    QFETCH(int, master);

    // Keeps three cases apart: no value is -1, false is 0 and true is 1. Reading a missing value
    // as false would make "left as it was" look like "turned off".
    auto tri = [](const std::optional<bool>& v) { return v ? int(*v) : -1; };
    const UnitFeatureDecision d = DecideUnitFeatures(noLibrary, swrev.toStdString(), library.toStdString());
    QCOMPARE(d.libraryRuns, libraryRuns);
    QCOMPARE(QString::fromStdString(d.libraryBoxText), box);
    QCOMPARE(d.newPlatform, newPlatform);
    // showZoom has no column of its own because it has to equal newPlatform in each row.
    QCOMPARE(d.showZoom, newPlatform);
    QCOMPARE(tri(d.enableNewLibraryFeatures), newFeatures);
    QCOMPARE(tri(d.showDistanceStops), distanceStops);
    QCOMPARE(tri(d.showMaster), master);
}

void TestConnectionRules::deviceControls_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<bool>("libraryRuns");
    QTest::addColumn<bool>("quiet");
    // functions, misc, device menus, scan, find, zoom
    QTest::addColumn<QString>("usable");
    using P = ConnectionState::Phase;
    QTest::newRow("no device") << int(P::NoDevice) << false << false << false << "....F.";
    QTest::newRow("searching") << int(P::Searching) << false << false << false << "....F.";
    // misc has the strictest condition: connected, identified, library running and not quiet. This
    // row and the two after the next one each break one of these and lose the M alone.
    QTest::newRow("found, not yet identified") << int(P::Connected) << false << true << false << "F.DSFZ";
    QTest::newRow("identified with library") << int(P::Connected) << true << true << false << "FMDSFZ";
    QTest::newRow("staying in bootloader") << int(P::Connected) << true << false << false << "F.DSFZ";
    QTest::newRow("library update quiets") << int(P::Connected) << true << true << true << "F.DSFZ";
    // The flags are still set as for a working connection, but the phase outweighs them, and
    // finding a device is all that remains usable.
    QTest::newRow("lost keeps nothing") << int(P::Lost) << true << true << false << "....F.";
    QTest::newRow("link error keeps nothing") << int(P::LinkError) << true << true << false << "....F.";
    // During the scan functions, misc and find are blocked, while the device menus, the scan
    // control and zoom stay usable.
    QTest::newRow("chain scan") << int(P::Scanning) << true << true << false << "..DS.Z";
}

void TestConnectionRules::deviceControls() {
    QFETCH(int, phase);
    QFETCH(bool, identified);
    QFETCH(bool, libraryRuns);
    QFETCH(bool, quiet);
    QFETCH(QString, usable);
    ConnectionState s;
    s.phase = static_cast<ConnectionState::Phase>(phase);
    s.identified = identified;
    s.libraryRuns = libraryRuns;
    s.lensControlsQuiet = quiet;
    const DeviceControls c = DeviceControlsFor(s);
    const QString got = QString(c.functions ? "F" : ".") + (c.misc ? "M" : ".") + (c.deviceMenus ? "D" : ".") +
                        (c.scanAllDevices ? "S" : ".") + (c.findDevice ? "F" : ".") + (c.zoom ? "Z" : ".");
    QCOMPARE(got, usable);
}

// Creates a QCoreApplication and no GUI application, so the tests can run without a display.
QTEST_GUILESS_MAIN(TestConnectionRules)
#include "test_connectionrules.moc"
