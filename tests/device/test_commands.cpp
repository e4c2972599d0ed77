// The command layer against the fixed texts of the wire: every command the
// program sends, every answer the simulator and the test adapter send, and
// every answer and report form the program reads. The expected values are
// literal texts, never recomputed, so a builder that drifts fails here before
// the adapter sees it.
#include "device/commands.h"

#include <QtTest>

using namespace commands;

namespace {

// Turns the layer's std::string into the QString that the table columns hold, so a mismatch is
// printed by QCOMPARE as readable text. QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Writes an optional result as table text: "-" for no value, a string as it is, a number in
// decimal. A present but empty string gives "", so a parser that found an empty field stays
// distinct from one that refused the line. A parsed string that was itself "-" could not be told
// from no value.
template <typename T>
QString Opt(const std::optional<T>& v) {
    if (!v) return "-";
    // The choice has to be made at compile time: the branch not taken is discarded for that T, and
    // neither Q() of a number nor QString::number() of a std::string would compile.
    if constexpr (std::is_same_v<T, std::string>)
        return Q(*v);
    else
        return QString::number(*v);
}

}  // namespace

// Table-driven checks of free functions, with no state kept between the slots. Qt Test fills a
// table from a slot ending in _data and then runs the slot of the same name without that ending
// once per row. The pairing goes by name alone, so both must be renamed together. A row's failure
// is reported under its row name.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void commandTexts_data();
    void commandTexts();
    void answerTexts_data();
    void answerTexts();
    void parse_data();
    void parse();
    void positionCommandsCoverTheirRange();
    void answerForms_data();
    void answerForms();
    void firstFittingSkipsOtherLines();
    void onlyReportingOffGoesOutWhileEnding();
};

// The builders run here, while the table is filled, and commandTexts() only compares the stored
// results. Rows stand in pairs where two builders differ only in their leading CRs, because that
// difference is part of the text sent.
void TestCommands::commandTexts_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    // The command as the adapter receives it, without its leading CRs.
    QTest::addColumn<QString>("word");
    // Values must be streamed in the order and with the types of the addColumn calls above; Qt
    // Test checks this at run time and not when compiling.
    auto row = [](const char* name, const std::string& built, const char* expected, const char* word) {
        QTest::newRow(name) << Q(built) << QString(expected) << QString(word);
    };
    row("version", VersionQuery(), "\rvs", "vs");
    // Four leading CRs show that Word() strips the whole run and not just one.
    row("version after baud change", VersionQueryAfterBaudChange(), "\r\r\r\rvs", "vs");
    // Word() keeps the argument as well: "\r\rlv 1" becomes "lv 1", not "lv".
    row("library name", LibraryNameQuery(), "\r\rlv 1", "lv 1");
    row("bootloader version", BootloaderVersionQuery(), "bv", "bv");
    row("hardware version", HardwareVersionQuery(), "hv", "hv");
    row("serial number", SerialNumberQuery(), "sn 1", "sn 1");
    row("enter bootloader", EnterBootloader(), "\rex", "ex");
    row("start library", StartLibrary(), "\rbl", "bl");
    row("working response mode", WorkingResponseMode(), "\rrm 0,1", "rm 0,1");
    // The first flag is written as it is and the second inverted: (false, false) gives "0,1",
    // (true, true) gives "1,0" and (true, false) gives "1,1". The first case has the same word as
    // WorkingResponseMode() and differs from it only by the missing CR.
    row("stored mode normal", ResponseMode(false, false), "rm 0,1", "rm 0,1");
    row("stored mode verbose legacy", ResponseMode(true, true), "rm 1,0", "rm 1,0");
    row("stored mode verbose", ResponseMode(true, false), "rm 1,1", "rm 1,1");
    // The rate goes out without its last two zeros: 9600 becomes 96 and 115200 becomes 1152.
    row("baud 9600", SetBaud(9600), "\rbr96", "br96");
    row("baud 19200", SetBaud(19200), "\rbr192", "br192");
    row("baud 115200", SetBaud(115200), "\rbr1152", "br1152");
    row("baud 230400", SetBaud(230400), "\rbr2304", "br2304");
    row("write configuration", WriteConfiguration(), "wc", "wc");
    row("query port", QueryPort(), "qp", "qp");
    row("route", Route(2, 0), "rt2,0", "rt2,0");
    row("route escape 0", RouteEscape(0), "\rrouteesc,0", "routeesc,0");
    row("route escape 3", RouteEscape(3), "\rrouteesc,3", "routeesc,3");
    row("xmodem start", XmodemStart("00012345"), "xm00012345", "xm00012345");
    row("fupdate library", FirmwareUpdateStart(0, 200), "fupdate 0 200", "fupdate 0 200");
    row("fupdate image 3", FirmwareUpdateStart(3, 200), "fupdate 3 200", "fupdate 3 200");
    row("uart test start", UartTestStart(), "\rtu1,0", "tu1,0");
    row("uart test stop", UartTestStop(), "\rtu0", "tu0");
    row("lens present", LensPresentQuery(), "lp", "lp");
    row("focal range", FocalRangeQuery(), "dz", "dz");
    row("lens status", LensStatusQuery(), "ls", "ls");
    row("keep-alive", KeepAlive(), "lc", "lc");
    row("aperture speed 2", ApertureSpeed(2), "\rse9,2", "se9,2");
    row("aperture speed 50", ApertureSpeed(50), "\rse9,50", "se9,50");
    row("select reports", SelectReports(), "\rsm29", "sm29");
    row("select no reports", SelectNoReports(), "\rsm0", "sm0");
    row("reporting on", ReportingOn(), "sr1", "sr1");
    row("reporting off", ReportingOff(), "\rsr0", "sr0");
    row("report state", ReportState(), "\rgs", "gs");
    row("report state after sync", ReportStateAfterSync(), "gs", "gs");
    // A position is four lower-case hex digits, a comma and a check digit, which is the XOR of the
    // four digits. For 16383 the digits are 3fff: f^f cancels out, 3^f is c, so the text is
    // "eh3fff,c".
    row("focus 0", FocusPosition(0), "eh0000,0", "eh0000,0");
    row("focus 16383", FocusPosition(16383), "eh3fff,c", "eh3fff,c");
    row("focus 2000 hex", FocusPosition(0x2000), "eh2000,2", "eh2000,2");
    row("focus 1234 hex", FocusPosition(0x1234), "eh1234,4", "eh1234,4");
    // 0x100 and 0x1000 share the check digit 1, so only the zero padding keeps them apart:
    // "eh0100,1" against "eh1000,1".
    row("focus 100 hex", FocusPosition(0x100), "eh0100,1", "eh0100,1");
    row("focus 1000 hex", FocusPosition(0x1000), "eh1000,1", "eh1000,1");
    // Zoom uses the full 16 bits, while the focus rows end at 16383. Four equal digits cancel out
    // in the XOR, hence the check digit 0.
    row("zoom 65535", ZoomPosition(65535), "zhffff,0", "zhffff,0");
    row("zoom 8000 hex", ZoomPosition(0x8000), "zh8000,8", "zh8000,8");
    row("zoom 0", ZoomPosition(0), "zh0000,0", "zh0000,0");
    // The range query and the position query below share the word "fp"; the leading CR is the only
    // difference on the wire. Code that looks at Word() alone cannot tell the two apart. The same
    // holds for "la" in the learn rows.
    row("focus range", FocusRangeQuery(), "\rfp", "fp");
    row("focus position", FocusPositionQuery(), "fp", "fp");
    row("learn focus range", LearnFocusRange(), "la", "la");
    row("learn current focus", LearnCurrentFocus(), "la3", "la3");
    row("learn for report", LearnFocusRangeForReport(), "\rla", "la");
    row("aperture 12", MoveAperture(12), "ma12", "ma12");
    row("aperture 0", MoveAperture(0), "ma0", "ma0");
    row("initialise aperture", InitializeAperture(), "in", "in");
    row("focus scale", ReadFocusScale(), "\rds1", "ds1");
    row("stop focus scale", StopFocusScale(), "ds0", "ds0");
    row("accessory RA0 high", SetAccessoryPort(0, 1), "sg0,1", "sg0,1");
    row("accessory RA1 input", SetAccessoryPort(1, 2), "sg1,2", "sg1,2");
    row("master on", MasterMode(true), "\rmm1", "mm1");
    row("master off", MasterMode(false), "\rmm0", "mm0");
    row("zoom position", ZoomPositionQuery(), "id", "id");
    row("challenge", LensChallengeQuery(), "gu", "gu");
    // The response is written in decimal straight after "x2" with no separator, so 40961 reads as
    // "x240961".
    row("challenge response", LensChallengeResponse(40961), "x240961", "x240961");
}

// Checks the full text first and the word second, so a wrong number of CRs fails even where the
// word is right. The std::string around Word() is built in the same expression as its temporary
// argument, so the result does not depend on that temporary afterwards.
void TestCommands::commandTexts() {
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QFETCH(QString, word);
    QCOMPARE(built, expected);
    QCOMPARE(Q(std::string(Word(built.toStdString()))), word);
}

// These are the texts of the answering side. The named constants are checked through the text they
// produce, so changing the number behind one of them fails here.
void TestCommands::answerTexts_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const std::string& built, const char* expected) {
        QTest::newRow(name) << Q(built) << QString(expected);
    };
    row("error", ErrorAnswer(9), "ERR9");
    row("no library", ErrorAnswer(kErrNoLibrary), "ERR17");
    row("library version", VersionAnswer("C2", "18"), "s:C2v18");
    row("new platform version", VersionAnswer("B1", "113"), "s:B1v113");
    row("bootloader version", BootloaderVersionAnswer("52"), "s:BEv52");
    row("uart counts", UartReport(24500, 90, 2), "ut:24500:90:2");
    row("upload error", UploadError(8, "Bad auth"), "Error:8:Bad auth");
    row("focal range", FocalRangeAnswer(35, 70), "35mm,70mm");
    row("focus range", FocusRangeAnswer(112, 4712, 112), "fmin:112 fmax:4712 current:112");
    // Answers carry hex digits in upper case, unlike the position commands, and pad them to four:
    // 0x2A becomes 002A. The focal length before the comma is decimal.
    row("zoom position", ZoomPositionAnswer(135, 0xFFFF), "135mm,FFFF");
    row("zoom position padded", ZoomPositionAnswer(24, 0x2A), "24mm,002A");
    row("challenge", ChallengeAnswer(0x1A2B), "chl:1A2B");
    row("lens id", LensIdAnswer(0xA6), "lid:00A6");
    row("no focus scale", FocusScaleError(kErrNoFocusScale), "$:ERR25");
    row("slow focus scale", FocusScaleError(kErrSlowFocusScaleOnly), "$:ERR26");
    row("ok", std::string(kOk), "OK");
    row("in bootloader", std::string(kInBootloader), "In bootloader");
    row("no library found", std::string(kNoLibraryFound), "No library found");
    row("library started", std::string(kLibraryStarted), "r!");
    row("lens connected", std::string(kLensConnected), "Lens Connected");
    row("lens disconnected", std::string(kLensDisconnected), "Lens Disconnected");
    row("learn done", std::string(kLearnDone), "DONE:LA");
    row("focus scale done", std::string(kFocusScaleDone), "$:DONE");
    row("uart roll-over", std::string(kUartRollOver), "ut:roll");
    // Joining the list with "|" checks its contents, its order and its length in one comparison.
    // The separator is left out before the first entry because the string is still empty then.
    std::string starts;
    for (const auto& a : LibraryStartAnswers()) starts += (starts.empty() ? "" : "|") + a;
    row("library start answers", starts, "r!|No library found|In bootloader|Canon LC-540|ERR17");
    std::string present;
    for (const auto& a : LensPresentAnswers()) present += (present.empty() ? "" : "|") + a;
    row("lens present answers", present, "0|1");
    row("lens not answering", ErrorAnswer(kErrLensComm), "ERR3");
    row("no lens", ErrorAnswer(kErrNoLens), "ERR21");
    row("lens busy", ErrorAnswer(kErrLensBusy), "ERR22");
}

void TestCommands::answerTexts() {
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

// One row per answer form and case: the parser named in "form" reads "line";
// "expected" is its result written out ("-" for nothing read).
void TestCommands::parse_data() {
    // The value of "form" picks the branch in parse(), so a new form needs a branch there; a
    // misspelt one ends in that function's QFAIL.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const char* form, const char* line, const char* expected) {
        QTest::newRow(name) << QString(form) << QString(line) << QString(expected);
    };
    // GetErrorCode's own cases stand with the connection rules; here only the
    // report form that carries an error number.
    row("err in a focus-scale line", "error", "$:ERR26", "26");

    row("version library", "version", "s:C2v18", "C2|18|library");
    row("version bootloader", "version", "s:BEv52", "BE|52|bootloader");
    row("version new platform", "version", "s:B1v113", "B1|113|library");
    // ParseVersionAnswer takes a version with nothing after the "v" and returns an empty number.
    // ParseLibraryVersion and the Version answer form both refuse the same line, so a caller that
    // needs a number cannot rely on this parser alone.
    row("version empty number", "version", "s:C2v", "C2||library");
    row("version no v", "version", "s:C2x18", "-");
    row("version short", "version", "s:", "-");
    row("version banner", "version", "LC-540 Lens Adapter V3.2", "-");

    row("libver C2", "libver", "s:C2v18", "18");
    row("libver CB", "libver", "s:CBv20", "20");
    row("libver B1", "libver", "s:B1v7", "7");
    row("libver bootloader", "libver", "s:BEv52", "-");
    row("libver other platform", "libver", "s:X9v18", "-");
    // The number must be digits to the end: "1A" is refused as a whole and not read as 1.
    row("libver hex", "libver", "s:C2v1A", "-");
    row("libver no number", "libver", "s:C2v", "-");

    row("bootver", "bootver", "s:BEv52", "52");
    // An empty result, not "-": the line is recognised as a bootloader answer even though no
    // number follows.
    row("bootver empty", "bootver", "s:BEv", "");
    row("bootver library answer", "bootver", "s:C2v18", "-");
    // The mention is found anywhere in the line, so leading noise does not hide it. The Version
    // answer form is stricter and refuses a version that does not start the line.
    row("mentions library", "mentions", "xx s:C2v18", "library");
    row("mentions library CB", "mentions", "s:CBv20", "library");
    row("mentions library B1", "mentions", "s:B1v113", "library");
    row("mentions bootloader", "mentions", "OK s:BEv45", "bootloader");
    row("mentions other platform", "mentions", "s:X9v18", "neither");

    row("libname", "libname", "TOV_LC540_C2_V18A", "TOV_LC540_C2_V18A");
    row("libname spaces", "libname", "Canon LC-540 Library v2.13", "Canon LC-540 Library v2.13");
    row("libname no library", "libname", "ERR17", "-");
    row("libname nothing", "libname", "", "-");

    row("status polled", "status", "70mm,f28,24,f220", "70mm|f28,24,f220");
    // The report prefix "@:" is dropped and the rest is split at the first comma, so a polled
    // status and a reported one give the same two parts. The aperture part keeps its own commas
    // for the aperture parsers to split.
    row("status report", "status", "@:135mm,f56,21,f349", "135mm|f56,21,f349");
    row("status no comma", "status", "@:", "-");
    row("status empty aperture", "status", "@:24mm,", "24mm|");
    // ParseApertureRange is all or nothing: exactly three fields, with the "f" on the first.
    // ParseApertureFields in the rows below keeps a partial result instead.
    row("aprange", "aprange", "f28,24,f220", "28|24|220");
    row("aprange two fields", "aprange", "f28,24", "-");
    row("aprange no f", "aprange", "28,24,f220", "-");
    row("aprange fourth field", "aprange", "f28,24,f220,x", "-");
    // Field by field: what reads before the first bad field stays.
    row("apfields whole", "apfields", "f28,24,f220", "28|24|220");
    row("apfields narrowest unreadable", "apfields", "f40,20,fxx", "40|20|-");
    row("apfields steps unreadable", "apfields", "f40,zz,f220", "40|-|-");
    row("apfields widest unreadable", "apfields", "fzz,20,f220", "-|-|-");
    // The steps are not read although 20 is a good number, because no comma closes the field. For
    // the same reason "f40" alone, in the next row, does not even give its widest value.
    row("apfields steps last", "apfields", "f40,20", "40|-|-");
    row("apfields no comma", "apfields", "f40", "-|-|-");
    row("apfields fraction", "apfields", "f2.8,24,f220", "-|-|-");
    row("apfields signed steps", "apfields", "f28,+24,f220", "28|-|-");
    row("widest field", "widest", "f28,24,f220", "f28");
    row("widest field alone", "widest", "f40", "f40");
    row("widest field empty", "widest", "", "");
    row("f-number", "fnumber", "f41", "41");
    row("f-number upper case", "fnumber", "F41", "-");
    row("f-number letter only", "fnumber", "f", "-");
    row("without mm", "nomm", "105mm", "105");
    // Each "mm" is removed, not just a final one, which turns "24mm-105mm" into "24-105".
    row("without mm twice", "nomm", "24mm-105mm", "24-105");
    row("without mm none", "nomm", "ERR3", "ERR3");
    row("lens present", "present", "1", "true");
    row("lens absent", "present", "0", "false");
    row("lens present no answer", "present", "", "false");
    row("lens present after ack", "present", "OK 1", "true");
    row("focal mm", "focalmm", "70mm", "70");
    row("focal mm no number", "focalmm", "mm", "-");

    // Positions are hexadecimal and either letter case is read: 3FFF is 16383 and 002a is 42. One
    // bad digit refuses the whole value, as 12G4 shows.
    row("focus", "focus", "%:3FFF", "16383");
    row("focus lower case", "focus", "%:002a", "42");
    row("focus empty", "focus", "%:", "-");
    row("focus not hex", "focus", "%:12G4", "-");
    row("focus other prefix", "focus", "&:0010", "-");
    row("aperture", "aperture", "&:18", "24");
    row("aperture zero", "aperture", "&:0", "0");
    // "?" here is a real report of an aperture not yet initialised, kept apart from "-", which
    // means the line was not understood. It counts only when it stands alone: "&:?1" is refused.
    row("aperture not initialised", "aperture", "&:?", "?");
    row("aperture empty", "aperture", "&:", "-");
    row("aperture junk", "aperture", "&:?1", "-");
    row("flags", "flags", "#:2024", "2024");
    row("flags zero", "flags", "#:0000", "0");
    row("flags empty", "flags", "#:", "-");

    // Three hex fields, two distances and then a position: 002D is 45 and 00FA is 250. All three
    // must be there, so the row with an empty position gives nothing rather than a stop at 0.
    row("stop", "stop", "$:002D:002D:00FA", "stop 45 45 250");
    row("stop infinity", "stop", "$:FFFF:FFFF:23F0", "stop 65535 65535 9200");
    row("stop done", "stop", "$:DONE", "done");
    row("stop no scale", "stop", "$:ERR25", "error 25");
    row("stop slow scale", "stop", "$:ERR26", "error 26");
    row("stop missing position", "stop", "$:FFFF:FFFF:", "-");
    row("stop bare", "stop", "$:", "-");
    row("stop two fields", "stop", "$:0010:0020", "-");

    row("uart", "uart", "ut:24500:90:2", "24500|90|2");
    row("uart zero", "uart", "ut:30000:30:0", "30000|30|0");
    // The "ut:" prefix is enough for a result, so the roll-over line gives a report with no counts
    // and not "-". IsUartRollOver() is what tells it from a damaged report.
    row("uart roll-over line", "uart", "ut:roll", "-|-|-");
    row("uart stops at bad field", "uart", "ut:100:x:3", "100|-|-");
    row("uart short", "uart", "ut:100", "100|-|-");
    row("uart other", "uart", "OK", "-");
    row("roll", "roll", "ut:roll", "true");
    row("no roll", "roll", "ut:24500:90:2", "false");

    row("upload error", "upload", "Error:8:Bad auth", "8|Bad auth");
    row("upload error verify", "upload", "Error:41:Verify", "41|Verify");
    row("upload error inside", "upload", "xx Error:30:Timeout", "30|Timeout");
    // "Error:" without a number still counts as an upload error, with both parts missing. A caller
    // must check the number before using it and must not take its absence for success.
    row("upload error no word", "upload", "Error: at block 3", "-|-");
    row("upload error none", "upload", "ERR at block 2", "-");

    row("focus range", "range", "fmin:112 fmax:4712 current:112", "112|4712|112");
    // Fields are found by name, not by place, so fmax may come before fmin. Each one is optional
    // by itself: a bad or missing field leaves the others readable.
    row("focus range order", "range", "fmax:345 fmin:12 x", "12|345|-");
    row("focus range bad fmax", "range", "fmin:12 fmax:x current:3", "12|-|3");
    row("focus range error", "range", "ERR22", "-");
    row("focal range", "focal", "24mm,105mm", "24mm|105mm");
    row("focal range prime", "focal", "50mm,50mm", "50mm|50mm");
    row("focal range error", "focal", "ERR21", "-");
    row("focal range no comma", "focal", "50mm", "-");

    row("learn done", "learn", "DONE:LA", "true");
    row("learn plain done", "learn", "DONE", "false");

    // One parser reads both prefixes, "chl:" and "lid:", and returns the hex value: 1A2B is 6699
    // and 00A6 is 166. The result does not say which prefix it came from.
    row("challenge", "challenge", "chl:1A2B", "6699");
    row("lens id", "challenge", "lid:00A6", "166");
    row("challenge short", "challenge", "chl:", "-");
    row("challenge refused", "challenge", "ERR10", "-");
    row("challenge not hex", "challenge", "chl:XYZ", "-");

    row("port", "port", "2", "2");
    row("port error", "port", "ERR1", "-");
    row("port empty", "port", "", "-");
}

// Writes the result of the row's parser as one text, so that parsers with different return types
// share a single table and a single comparison at the end. Fields are joined with "|" in the order
// the rows use.
void TestCommands::parse() {
    QFETCH(QString, form);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const std::string s = line.toStdString();
    QString got;
    if (form == "error") {
        got = QString::number(GetErrorCode(s));
    } else if (form == "version") {
        const auto v = ParseVersionAnswer(s);
        got = v ? Q(v->platform) + "|" + Q(v->version) + "|" + (v->bootloader ? "bootloader" : "library") : "-";
    } else if (form == "libver") {
        got = Opt(ParseLibraryVersion(s));
    } else if (form == "bootver") {
        got = Opt(ParseBootloaderVersion(s));
    } else if (form == "mentions") {
        // The library test is asked first, so a line that mentioned both kinds of version would
        // show here as "library".
        got = MentionsLibraryVersion(s) ? "library" : MentionsBootloaderVersion(s) ? "bootloader" : "neither";
    } else if (form == "libname") {
        got = Opt(ParseLibraryName(s));
    } else if (form == "status") {
        const auto v = ParseLensStatus(s);
        got = v ? Q(v->focal) + "|" + Q(v->aperture) : "-";
    } else if (form == "aprange") {
        const auto v = ParseApertureRange(s);
        got = v ? QString("%1|%2|%3").arg(v->widestTimesTen).arg(v->steps).arg(v->narrowestTimesTen) : "-";
    } else if (form == "apfields") {
        const auto v = ParseApertureFields(s);
        // This result is a plain struct whose fields are each optional, so there is no outer "-";
        // a line with nothing readable becomes "-|-|-".
        got = Opt(v.widestTimesTen) + "|" + Opt(v.steps) + "|" + Opt(v.narrowestTimesTen);
    } else if (form == "widest") {
        got = Q(WidestApertureField(s));
    } else if (form == "fnumber") {
        got = Opt(ParseFNumberField(s));
    } else if (form == "nomm") {
        got = Q(WithoutMillimetres(s));
    } else if (form == "present") {
        got = SaysLensPresent(s) ? "true" : "false";
    } else if (form == "focalmm") {
        got = Opt(ParseFocalLengthMm(s));
    } else if (form == "focus") {
        got = Opt(ParseFocusReport(s));
    } else if (form == "aperture") {
        const auto v = ParseApertureReport(s);
        got = !v ? "-" : v->initialised ? QString::number(v->eighths) : "?";
    } else if (form == "flags") {
        const auto v = ParseFlagsReport(s);
        // Written back in base 16 to match the row's text, but without padding: "#:0000" comes out
        // as "0".
        got = v ? QString::number(*v, 16) : "-";
    } else if (form == "stop") {
        const auto v = ParseDistanceStop(s);
        using Kind = DistanceStopLineParts::Kind;
        // The empty case must come first, since every later test reads through v. Only the last
        // branch uses the distances and the position; the error number is read for the Error kind
        // alone.
        if (!v)
            got = "-";
        else if (v->kind == Kind::Done)
            got = "done";
        else if (v->kind == Kind::Error)
            got = QString("error %1").arg(v->error);
        else
            got = QString("stop %1 %2 %3").arg(v->distance1).arg(v->distance2).arg(v->position);
    } else if (form == "uart") {
        const auto v = ParseUartReport(s);
        got = v ? Opt(v->total) + "|" + Opt(v->fails01) + "|" + Opt(v->fails23) : "-";
    } else if (form == "roll") {
        got = IsUartRollOver(s) ? "true" : "false";
    } else if (form == "upload") {
        const auto v = ParseUploadError(s);
        got = v ? Opt(v->number) + "|" + Opt(v->word) : "-";
    } else if (form == "range") {
        const auto v = ParseFocusRange(s);
        got = v ? Opt(v->fmin) + "|" + Opt(v->fmax) + "|" + Opt(v->current) : "-";
    } else if (form == "focal") {
        const auto v = ParseFocalRange(s);
        got = v ? Q(v->wide) + "|" + Q(v->tele) : "-";
    } else if (form == "learn") {
        got = IsLearnDone(s) ? "true" : "false";
    } else if (form == "challenge") {
        got = Opt(ParseChallengeAnswer(s));
    } else if (form == "port") {
        got = Opt(ParsePortAnswer(s));
    } else {
        // QFAIL records the failure and returns, so an unknown form is named here and does not
        // show up as a puzzling comparison with an empty result.
        QFAIL(qPrintable("no parser for form " + form));
    }
    QCOMPARE(got, expected);
}

// Every focus and zoom position gives four lower-case digits and a check
// digit that the adapter's own reading accepts.
void TestCommands::positionCommandsCoverTheirRange() {
    // The counter must be wider than 16 bits: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const std::string cmd = ZoomPosition(v);
        // Two letters, four digits, a comma and the check digit make eight. The length is checked
        // before the fixed offsets below are used, and a failed QCOMPARE returns at once.
        QCOMPARE(cmd.size(), std::size_t(8));
        unsigned check = 0;
        // Works the check digit out again from the text, not from v, as a receiver would:
        // "zh1234,4" gives 1^2^3^4 = 4, which must equal the digit after the comma.
        for (int i = 2; i < 6; ++i) check ^= unsigned(std::stoi(cmd.substr(i, 1), nullptr, 16));
        QCOMPARE(cmd.substr(0, 2), std::string("zh"));
        QCOMPARE(std::stoul(cmd.substr(7), nullptr, 16), check);
        // The base-16 reading above takes either letter case, so upper-case digits would get past
        // it; this line is what holds the command to lower case.
        QVERIFY(cmd.find_first_of("ABCDEF") == std::string::npos);
        // 16383 is the highest focus position, 0x3FFF. Up to there, focus and zoom must agree on
        // everything after their two letters. The "eh" itself is not compared here; the fixed rows
        // of commandTexts_data() do that.
        if (v <= 16383) QCOMPARE(FocusPosition(v).substr(2), cmd.substr(2));
    }
}

// Lets Qt Test store an AnswerForm in a table column and fetch it again. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(commands::AnswerForm)

// Every answer is taken only in the form its query gets: a late answer of
// another query, a report or a line of noise (symbols, bytes read as "?")
// is not it.
void TestCommands::answerForms_data() {
    QTest::addColumn<AnswerForm>("form");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("fits");
    const auto row = [](const char* name, AnswerForm form, const char* line, bool fits) {
        QTest::newRow(name) << form << QString(line) << fits;
    };
    row("library version", AnswerForm::Version, "s:C2v18", true);
    row("bootloader version", AnswerForm::Version, "s:BEv45", true);
    row("newer library version", AnswerForm::Version, "s:B1v113", true);
    row("platform code of digits", AnswerForm::Version, "s:42v7", true);
    row("version without number", AnswerForm::Version, "s:C2v", false);
    row("version with letters", AnswerForm::Version, "s:C2v18y", false);
    row("version inside a line", AnswerForm::Version, "xs:C2v18", false);
    row("noise as version", AnswerForm::Version, "~|?*|=~?{", false);
    row("bootloader revision", AnswerForm::Revision, "45", true);
    row("hardware revision", AnswerForm::Revision, "4.2", true);
    // Identities are taken as the adapter has them.
    row("hardware revision with a letter", AnswerForm::Revision, "4.2b", true);
    row("revision with empty part", AnswerForm::Revision, "4..2", true);
    row("revision of words", AnswerForm::Revision, "HW 5 rev-C_2", true);
    row("version answer as revision", AnswerForm::Revision, "s:BEv45", false);
    row("error as revision", AnswerForm::Revision, "ERR1", false);
    row("error without number as revision", AnswerForm::Revision, "ERR", false);
    row("noise as revision", AnswerForm::Revision, "?|{", false);
    row("punctuation noise as revision", AnswerForm::Revision, "-_. -", false);
    row("status report as revision", AnswerForm::Revision, "@:70mm,f40,24,f220", false);
    row("library banner as revision", AnswerForm::Revision, "Canon LC-540 Library v18", false);
    row("serial number", AnswerForm::SerialNumber, "20417", true);
    row("alphanumeric serial number", AnswerForm::SerialNumber, "A0042", true);
    row("dotted serial number", AnswerForm::SerialNumber, "4.2", true);
    row("acknowledgement as serial number", AnswerForm::SerialNumber, "OK", false);
    row("noise as serial number", AnswerForm::SerialNumber, "~|?*|=~?{", false);
    row("noise with a dash as serial number", AnswerForm::SerialNumber, ":-]?~}!_", false);
    row("lens line as serial number", AnswerForm::SerialNumber, "Lens Connected", false);
    row("removal line as serial number", AnswerForm::SerialNumber, "Lens Disconnected", false);
    row("bootloader line as serial number", AnswerForm::SerialNumber, "In bootloader", false);
    row("no library as serial number", AnswerForm::SerialNumber, "No library found", false);
    row("learn complete as serial number", AnswerForm::SerialNumber, "DONE", false);
    row("legacy banner as serial number", AnswerForm::SerialNumber, "LC-540 Lens Adapter V3.20", false);
    row("library name", AnswerForm::LibraryName, "Canon LC-540 Library v18", true);
    row("dotted library name", AnswerForm::LibraryName, "Canon LC-540 Library v2.13", true);
    row("library name with letter", AnswerForm::LibraryName, "Canon LC-540 Library v19y", true);
    row("no valid library", AnswerForm::LibraryName, "ERR17", true);
    row("library name of one word", AnswerForm::LibraryName, "TOV_LC540_C2_V18A", true);
    row("library without version", AnswerForm::LibraryName, "Canon LC-Library", false);
    row("acknowledgement as library name", AnswerForm::LibraryName, "OK", false);
    row("report as library name", AnswerForm::LibraryName, "#:2000", false);
    row("lens line as library name", AnswerForm::LibraryName, "Lens Connected", false);
    row("high bytes in a library name", AnswerForm::LibraryName, "Canon?? Library v18", false);
    row("lens present", AnswerForm::LensPresent, "1", true);
    row("no lens", AnswerForm::LensPresent, "0", true);
    row("lens busy", AnswerForm::LensPresent, "ERR22", true);
    row("acknowledgement as lens answer", AnswerForm::LensPresent, "OK", false);
    row("focal range", AnswerForm::FocalRange, "24mm,105mm", true);
    row("noise as focal range", AnswerForm::FocalRange, "~|?*|=~?{,~|?*|=~?{mm", false);
    row("status as focal range", AnswerForm::FocalRange, "24mm,f40,20,f220", false);
    row("lens status", AnswerForm::LensStatus, "24mm,f40,20,f220", true);
    row("lens status of a range", AnswerForm::LensStatus, "24-105mm,f40,20,f220", true);
    row("focal range as status", AnswerForm::LensStatus, "24mm,105mm", false);
    row("focus report as status", AnswerForm::LensStatus, "%:1A2B", false);
    row("status in its report's form", AnswerForm::LensStatus, "@:70mm,f40,24,f220", true);
    row("range status in its report's form", AnswerForm::LensStatus, "@:24-105mm,f40,20,f220", true);
    row("report prefix alone as status", AnswerForm::LensStatus, "@:", false);
    row("focal range report as status", AnswerForm::LensStatus, "@:24mm,105mm", false);
    row("focus range", AnswerForm::FocusRange, "fmin:250 fmax:8442 current:8392", true);
    row("focus range without position", AnswerForm::FocusRange, "fmax:8442 fmin:250", true);
    row("focus range refused", AnswerForm::FocusRange, "ERR21", true);
    row("noise as focus range", AnswerForm::FocusRange, ":-]?~}!_", false);
    row("focus range without fmax", AnswerForm::FocusRange, "fmin:250 current:8392", false);
    row("flags report holding range fields", AnswerForm::FocusRange, "#:fmin:125 fmax:8 current:892", false);
    row("focus range with a plain field", AnswerForm::FocusRange, "fmin:250 fmax:8442 x", true);
    row("focus range without numbers", AnswerForm::FocusRange, "fmin: fmax:x", false);
    row("acknowledgement as focus range", AnswerForm::FocusRange, "OK", false);
    row("learn complete as focus range", AnswerForm::FocusRange, "DONE:LA", false);
    row("acknowledgement", AnswerForm::Acknowledge, "OK", true);
    row("refusal", AnswerForm::Acknowledge, "ERR8", true);
    row("error without number", AnswerForm::Acknowledge, "ERR", false);
    row("challenge", AnswerForm::Challenge, "chl:1A2B", true);
    row("challenge refused", AnswerForm::Challenge, "ERR21", true);
    row("focus report as challenge", AnswerForm::Challenge, "%:3FFF", false);
    row("challenge without digits", AnswerForm::Challenge, "chl:", false);
    row("lens ID", AnswerForm::LensId, "lid:00A6", true);
    row("wrong response", AnswerForm::LensId, "ERR10", true);
    row("challenge as lens ID", AnswerForm::LensId, "chl:1A2B", false);
    row("port", AnswerForm::Port, "4", true);
    row("port unknown", AnswerForm::Port, "ERR1", true);
    row("acknowledgement as port", AnswerForm::Port, "OK", false);
    row("bootloader line as port", AnswerForm::Port, "In bootloader", false);
    row("version answer as port", AnswerForm::Port, "s:BEv45", false);
    row("noise as port", AnswerForm::Port, "~|?*|=~?{", false);
    row("zoom position", AnswerForm::ZoomPosition, "105mm,FFFF", true);
    row("zoom position of a prime", AnswerForm::ZoomPosition, "50mm", true);
    row("zoom position unknown", AnswerForm::ZoomPosition, "ERR3", true);
    row("lens status report as zoom position", AnswerForm::ZoomPosition, "@:105mm,f40,20,f220", false);
    row("learn's end as zoom position", AnswerForm::ZoomPosition, "DONE:LA", false);
    row("focus report as zoom position", AnswerForm::ZoomPosition, "%:1770", false);
}

void TestCommands::answerForms() {
    QFETCH(AnswerForm, form);
    QFETCH(QString, line);
    QFETCH(bool, fits);
    QCOMPARE(FitsAnswerForm(form, line.toStdString()), fits);
}

// FirstFitting returns the earliest line that has the wanted form, whatever stands before it, and
// nothing when no line fits.
void TestCommands::firstFittingSkipsOtherLines() {
    const std::vector<std::string> lines = {"~|?*|=~?{", "OK", "s:BEv45", "45", "4.2"};
    // "s:BEv45" comes earlier but is not a bare revision, so "45" is taken. "4.2" would fit too,
    // but stands later in the list.
    QCOMPARE(Opt(FirstFitting(AnswerForm::Revision, lines)), QString("45"));
    QCOMPARE(Opt(FirstFitting(AnswerForm::Version, lines)), QString("s:BEv45"));
    QCOMPARE(Opt(FirstFitting(AnswerForm::LibraryName, lines)), QString("-"));
}

// While the engine is ending, the two commands that switch reports off must still count as
// allowed, and ordinary commands must not.
void TestCommands::onlyReportingOffGoesOutWhileEnding() {
    QVERIFY(IsShutDownCommand(SelectNoReports()));
    QVERIFY(IsShutDownCommand(ReportingOff()));
    // The last entry is the word of ReportingOff() without its CR, and it is refused: the whole
    // text is compared, not the word. Changing the leading CRs of either allowed command would
    // therefore also affect what may go out at the end.
    for (const std::string& other : {VersionQuery(), WorkingResponseMode(), SerialNumberQuery(), StartLibrary(),
                                     EnterBootloader(), ReportingOn(), std::string("sr0")})
        QVERIFY2(!IsShutDownCommand(other), other.c_str());
}

// Supplies a main() without creating an application object, which is enough because these tests
// run no event loop. The moc output is included after it because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_APPLESS_MAIN(TestCommands)
#include "test_commands.moc"
