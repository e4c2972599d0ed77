// Rules behind lens detection, polling and the dispatcher: the shared text
// helpers, naming a lens from a small lens list of our own (fixtures/), the
// poll rate, which report forms a line carries and what a flags word shows.
#include <QtTest>

#include "base/numbers.h"
#include "device/protocol.h"
#include "lens/lensrules.h"
#include "sim/simlens.h"

#include <set>

using namespace TOVLensController;

namespace {

// Reads the small lens list through the same reader the program uses. The path hangs on
// TOV_SOURCE_DIR, so the variable must point at the source tree when the tests run. A list that
// can't be read becomes an empty vector here; the line count in lensListIsReadAsUtf8 is what then
// reports the cause.
std::vector<std::string> FixtureLines() {
    const QString path = qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/tests/lens/fixtures/lenslist.txt");
    const auto lines = ReadLensListLines(path.toStdString());
    return lines ? *lines : std::vector<std::string>{};
}

// Keeps the order of the candidates, so comparing the result with a QStringList checks the order
// of the matches as well as their names.
QStringList Names(const std::vector<LensCandidate>& found) {
    QStringList names;
    for (const LensCandidate& c : found) names << QString::fromStdString(c.name);
    return names;
}

}  // namespace

// QtTest stores column values as meta types, and reportForms_data has a QList<ReportForm> column.
// The macro has to stand at global scope and ahead of that use, hence its place between the
// unnamed namespace and the class.
Q_DECLARE_METATYPE(ReportForm)

class TestLensRules : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs each slot with the slot of the same name plus "_data" and runs it once per row
    // of that table. Renaming one of a pair without the other breaks the link, and QFETCH then
    // finds no data.
    void getField_data();
    void getField();
    void commaSplit_data();
    void commaSplit();
    void floatingPointEquivalency_data();
    void floatingPointEquivalency();
    void lensListIsReadAsUtf8();
    void lensListLines_data();
    void lensListLines();
    void lensName_data();
    void lensName();
    void candidatesCarryCollimationAndParameters();
    void missingLensListGivesNoMatch();
    void shippedListNamesEveryLens();
    void detectionRetries_data();
    void detectionRetries();
    void statusLine_data();
    void statusLine();
    void pollRate_data();
    void pollRate();
    void reportForms_data();
    void reportForms();
    void reportValues();
    void flags_data();
    void flags();
};

// The key is passed with its colon, and the value runs from there to the next space or the end of
// the text. A missing key and a key with nothing after it both give an empty string, so a caller
// can't tell the two apart.
void TestLensRules::getField_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::newRow("middle field") << "fmax:"
                                  << "fmin:12 fmax:345 x"
                                  << "345";
    QTest::newRow("last field") << "current:"
                                << "fmin:1 fmax:2 current:77"
                                << "77";
    QTest::newRow("first field") << "pa:"
                                 << "pa:18 pb:-3 pc:366 c:1"
                                 << "18";
    QTest::newRow("negative value") << "pb:"
                                    << "pa:18 pb:-3 pc:366"
                                    << "-3";
    QTest::newRow("missing key") << "pd:"
                                 << "pa:18 pb:-3"
                                 << "";
    QTest::newRow("empty value") << "pa:"
                                 << "pa: pb:1"
                                 << "";
    // The search is for plain text, not for whole fields: "a:" is found inside "xa:1" and gives 1,
    // not 2. A new key must therefore not be the tail of a key that can stand before it.
    QTest::newRow("first occurrence wins") << "a:"
                                           << "xa:1 a:2"
                                           << "1";
    QTest::newRow("empty text") << "pa:"
                                << ""
                                << "";
}

void TestLensRules::getField() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, value);
    QCOMPARE(QString::fromStdString(GetField(key.toStdString(), text.toStdString())), value);
}

// Only the first comma splits; later ones stay in the right half. Text without a comma lands in
// both halves.
void TestLensRules::commaSplit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::newRow("pair") << "24mm,105mm"
                          << "24mm"
                          << "105mm";
    QTest::newRow("first comma") << "24mm,f40,20,f220"
                                 << "24mm"
                                 << "f40,20,f220";
    // An error answer comes back as both ends of the range, so code that uses the halves has to
    // recognise errors by their text and not by an empty half.
    QTest::newRow("no comma") << "ERR3"
                              << "ERR3"
                              << "ERR3";
    QTest::newRow("leading comma") << ",x"
                                   << ""
                                   << "x";
    QTest::newRow("trailing comma") << "x,"
                                    << "x"
                                    << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestLensRules::commaSplit() {
    QFETCH(QString, text);
    QFETCH(QString, left);
    QFETCH(QString, right);
    const FocalRangeReading range = SplitFocalRange(text.toStdString());
    QCOMPARE(QString::fromStdString(range.wide), left);
    QCOMPARE(QString::fromStdString(range.tele), right);
}

// The rows bracket the tolerance: a difference of 0.0009 counts as equal at 0.001, and one of
// 0.002 does not.
void TestLensRules::floatingPointEquivalency_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<bool>("equal");
    QTest::newRow("equal") << 4.0 << 4.0 << 0.001 << true;
    QTest::newRow("tenths from text") << 28 / 10.0 << 2.8 << 0.001 << true;
    QTest::newRow("inside default") << 4.0 << 4.0009 << 0.001 << true;
    QTest::newRow("outside default") << 4.0 << 4.002 << 0.001 << false;
    QTest::newRow("own tolerance") << 4.0 << 4.4 << 0.5 << true;
    // Every ordered comparison with NaN is false, so a test for "difference within tolerance" says
    // not equal, as wanted. Turned round to "not greater than the tolerance", it would call NaN
    // equal to everything, and these two rows would fail.
    QTest::newRow("not a number") << qQNaN() << 4.0 << 0.001 << false;
    QTest::newRow("both not numbers") << qQNaN() << qQNaN() << 1.0 << false;
}

void TestLensRules::floatingPointEquivalency() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, tolerance);
    QFETCH(bool, equal);
    QCOMPARE(TestFloatingPointEquivalency(a, b, tolerance), equal);
    // Runs the rows at 0.001 a second time without the argument. Together they pin the default: it
    // must accept 0.0009 and refuse 0.002.
    if (tolerance == 0.001) QCOMPARE(TestFloatingPointEquivalency(a, b), equal);
}

void TestLensRules::lensListIsReadAsUtf8() {
    const auto lines = FixtureLines();
    // The count comes first for a reason: a failed QCOMPARE leaves the function, so an empty list
    // never reaches the indexing below.
    QCOMPARE(lines.size(), std::size_t{11});
    // The byte-order mark and the CR of CR LF lines are not part of any name.
    QCOMPARE(QString::fromStdString(lines[0]), QStringLiteral("Lens 150mm f/2.8 Tele"));
    QCOMPARE(QString::fromStdString(lines[1]), QStringLiteral("Lens 50mm f/1.8 Normal"));
    // DetectLensType takes bare numbers without "mm". The adapter's form with the unit goes
    // through MakeLensLookup first, as in lensName.
    const auto macro = DetectLensType("100", "100", 2.8, lines);
    QCOMPARE(macro.size(), std::size_t{1});
    // The u umlaut is two bytes in the file and one character here, so the comparison fails if the
    // bytes are decoded as anything but UTF-8.
    QCOMPARE(QString::fromStdString(macro[0].name), QStringLiteral("Lens 100mm f/2.8 Macro \u00fcber"));
}

void TestLensRules::lensListLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("no final line feed") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("a final line feed starts no line") << QByteArray("a\n") << QStringList{"a"};
    // Three line feeds end three lines: an empty one, "a" and another empty one. Nothing follows
    // the last line feed, so no fourth line starts.
    QTest::newRow("blank lines stay") << QByteArray("\na\n\n") << QStringList{"", "a", ""};
    // The literals are split before the "b" because b is a hex digit: written in one piece, the
    // compiler would read it as part of the \xBF escape.
    QTest::newRow("mark only at the start") << QByteArray(
                                                   "\xEF\xBB\xBF\n\xEF\xBB\xBF"
                                                   "b")
                                            << QStringList{"", QString::fromUtf8("\xEF\xBB\xBF"
                                                                                 "b")};
    // One CR is taken from the end of each line and no more: "a\r\r" keeps its first CR, and the
    // CR inside "b\rc" stays. The last line loses its closing CR too, although no line feed
    // follows it.
    QTest::newRow("CR only before the line feed") << QByteArray("a\r\r\nb\rc\r") << QStringList{"a\r", "b\rc"};
}

// SplitLensList works on text already in memory, so these edge cases need no files of their own.
void TestLensRules::lensListLines() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QStringList got;
    for (const std::string& line : SplitLensList(text.toStdString())) got << QString::fromStdString(line);
    QCOMPARE(got, lines);
}

// Each row gives the adapter's raw texts, the list lines that must match, in file order, and the
// description composed from the numbers alone. The description is expected even where no line
// matches.
void TestLensRules::lensName_data() {
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("widest");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("composed");
    // Focal lengths as the adapter answers them, the widest-aperture field of
    // the status answer.
    QTest::newRow("prime is not found inside a longer one")
        << "50mm"
        << "50mm"
        << "f18" << QStringList{"Lens 50mm f/1.8 Normal"} << "50-50mm f/1.8";
    // Counterpart of the row above: "50mm" is also the end of "150mm", so a plain text search for
    // the shorter lens would find this one as well.
    QTest::newRow("the longer prime") << "150mm"
                                      << "150mm"
                                      << "f28" << QStringList{"Lens 150mm f/2.8 Tele"} << "150-150mm f/2.8";
    QTest::newRow("two matches in file order")
        << "24mm"
        << "105mm"
        << "f40" << QStringList{"Lens 24-105mm f/4 L First", "Lens 24-105mm f/4 L Second"} << "24-105mm f/4";
    // The reading is 4.1, yet it must find the f/4 lines and be written as f/4. MakeLensLookup has
    // to settle this before the match, since the description is built from the same lookup.
    QTest::newRow("f41 reads as f/4") << "24mm"
                                      << "105mm"
                                      << "f41" << QStringList{"Lens 24-105mm f/4 L First", "Lens 24-105mm f/4 L Second"}
                                      << "24-105mm f/4";
    // 5.0 lies between 4.5 and 5.6, so the kit lens matches, while the two f/4 lenses with the
    // same focal range drop out.
    QTest::newRow("inside an aperture range") << "24mm"
                                              << "105mm"
                                              << "f50" << QStringList{"Lens 24-105mm f/4.5-5.6 Kit"} << "24-105mm f/5";
    // 3.5 is exactly the lower end of 3.5-5.6, so the comparison has to include the end itself.
    QTest::newRow("range ends count") << "18mm"
                                      << "135mm"
                                      << "f35" << QStringList{"Lens 18-135mm f/3.5-5.6 Variable"} << "18-135mm f/3.5";
    // 2.8 is wider than the 3.5 at which the range starts, so the only line with this focal range
    // is refused.
    QTest::newRow("outside the range") << "18mm"
                                       << "135mm"
                                       << "f28" << QStringList{} << "18-135mm f/2.8";
    QTest::newRow("unknown aperture matches on focal length alone")
        << "24mm"
        << "105mm"
        << "" << QStringList{"Lens 24-105mm f/4 L First", "Lens 24-105mm f/4 L Second", "Lens 24-105mm f/4.5-5.6 Kit"}
        << "24-105mm f/0";
    // A field that is no number becomes aperture 0, which stands for unknown and switches the
    // aperture test off. Only the focal length is left to decide, so this row also shows that 50
    // does not match the 150mm line even without help from the aperture.
    QTest::newRow("aperture field not a number") << "50mm"
                                                 << "50mm"
                                                 << "fxx" << QStringList{"Lens 50mm f/1.8 Normal"} << "50-50mm f/0";
    // Tokens that cannot be read let the line pass the aperture test: no
    // space after the token, a token that is no number, no "f/" at all.
    QTest::newRow("token without a space after it") << "70mm"
                                                    << "200mm"
                                                    << "f40" << QStringList{"Lens 70-200mm f/2.8"} << "70-200mm f/4";
    // "f/1.4" ends its line here, with no space after it, so it is not read and does not refuse a
    // reading of 2.0. With a space after it the same token would count, and this lens would drop
    // out.
    QTest::newRow("unreadable tokens pass")
        << "35mm"
        << "35mm"
        << "f20" << QStringList{"Lens 35mm f/1.4", "Lens 35mm f/L Unreadable"} << "35-35mm f/2";
    QTest::newRow("no f/ in the line") << "85mm"
                                       << "85mm"
                                       << "f12" << QStringList{"Lens 85mm no aperture at all"} << "85-85mm f/1.2";
    QTest::newRow("nothing known") << "14mm"
                                   << "14mm"
                                   << "f28" << QStringList{} << "14-14mm f/2.8";
    // Empty focal lengths must match no line at all; an empty search text would otherwise be found
    // in every one.
    QTest::newRow("empty focal lengths") << ""
                                         << ""
                                         << "f40" << QStringList{} << "-mm f/4";
}

void TestLensRules::lensName() {
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, widest);
    QFETCH(QStringList, names);
    QFETCH(QString, composed);
    // One lookup feeds both the search and the description. It turns "24mm" into 24 and "f40" into
    // 4, the forms in which the list and the composed text hold them.
    const LensLookup l = MakeLensLookup(min.toStdString(), max.toStdString(), widest.toStdString());
    QCOMPARE(Names(DetectLensType(l.min, l.max, l.aperture, FixtureLines())), names);
    QCOMPARE(QString::fromStdString(ComposedLensDescription(l)), composed);
}

void TestLensRules::candidatesCarryCollimationAndParameters() {
    // Aperture 0 means unknown, so all three 24-105mm lines come back, in file order. The indexes
    // below rely on that order.
    const auto found = DetectLensType("24", "105", 0, FixtureLines());
    QCOMPARE(found.size(), std::size_t{3});
    QVERIFY(found[0].allowCollimation);
    QCOMPARE(QString::fromStdString(found[0].parameters), QStringLiteral("pa:18 pb:-3 pc:366 c:1"));
    QCOMPARE(QString::fromStdString(GetField("pc:", found[0].parameters)), QStringLiteral("366"));
    // This line has no "c:" field at all; collimation has to be asked for with "c:1" and is
    // otherwise off.
    QVERIFY(!found[1].allowCollimation);
    QCOMPARE(QString::fromStdString(found[1].parameters), QStringLiteral("pa:17 pb:-2 pc:370"));
    QVERIFY(!found[2].allowCollimation);  // "c:0"
    // A line without "::" is all name.
    const auto prime = DetectLensType("50", "50", 1.8, FixtureLines());
    // Uses at() because the number of matches is not checked first: an empty result throws here
    // instead of reading past the end.
    QCOMPARE(QString::fromStdString(prime.at(0).parameters), QString());
}

void TestLensRules::missingLensListGivesNoMatch() {
    // A file that can't be opened gives no value, unlike an empty file, whose text splits into an
    // empty list. Callers can tell the two apart.
    QVERIFY(!ReadLensListLines("/nonexistent/Canon EF Lens List.txt"));
    const LensLookup l = MakeLensLookup("24mm", "105mm", "f40");
    // With no lines to search, the result is empty, and the composed description below still gives
    // the user something to read.
    QVERIFY(DetectLensType(l.min, l.max, l.aperture, {}).empty());
    QCOMPARE(QString::fromStdString(ComposedLensDescription(l)), QStringLiteral("24-105mm f/4"));
}

void TestLensRules::shippedListNamesEveryLens() {
    const QString path = qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt");
    const auto lines = ReadLensListLines(path.toStdString());
    QVERIFY(lines);
    // A lower bound, not an exact count, so lenses can be added to the list without touching the
    // test.
    QVERIFY(lines->size() >= 120);
    std::set<std::string> names;
    // Each lens, looked up with what the adapter reports for it, finds its own
    // line: the focal key and the widest-aperture token are written so that
    // the program reads them.
    for (const std::string& line : *lines) {
        const auto lens = SimLens::FromLensListLine(line);
        QVERIFY2(lens, line.c_str());
        // Without "::" find gives npos, and substr then takes the whole line, which matches the
        // rule that such a line is all name.
        const std::string name = line.substr(0, line.find("::"));
        // insert reports false in second for a name already present. Names have to be unique, or
        // the search below could be satisfied by another line with the same name.
        QVERIFY2(names.insert(name).second, line.c_str());
        // A token that cannot be read would match every aperture.
        QVERIFY2(!LineMatchesAperture(line, 99), line.c_str());
        // Rebuilds the adapter's form of the aperture from the parsed line: 2.8 becomes 28 and
        // then "f28".
        const std::string widest = "f" + std::to_string(TovProtocol::FNumberTimesTen(lens->widestF));
        const LensLookup l =
            MakeLensLookup(std::to_string(lens->focalMinMm) + "mm", std::to_string(lens->focalMaxMm) + "mm", widest);
        // Asks only that the lens is among the matches, since lenses with the same focal range and
        // a fitting aperture are found together, as the two f/4 lenses of the fixture are.
        QVERIFY2(Names(DetectLensType(l.min, l.max, l.aperture, *lines)).contains(QString::fromStdString(name)),
                 line.c_str());
        // Collimation is offered only where the coefficients are given.
        if (line.find(" c:1") != std::string::npos) {
            // The space in front of "c:1" in the condition matters: "pc:150" also contains "c:1",
            // and without the space such a line would count as offering collimation.
            const std::string params = line.substr(line.find("::") + 2);
            for (const char* key : {"pa:", "pb:", "pc:"})
                QVERIFY2(ParseDecimalFraction(GetField(key, params)), line.c_str());
        }
    }
    // The simulator's own lenses are named by their own lines.
    for (const SimLensSpec& lens : SimLens::BuiltInLenses()) {
        // Takes the same way as the lines above, but from the simulator's own figures, so a change
        // to a built-in lens or to its line in the list shows up here.
        const std::string widest = "f" + std::to_string(TovProtocol::FNumberTimesTen(lens.widestF));
        const LensLookup l =
            MakeLensLookup(std::to_string(lens.focalMinMm) + "mm", std::to_string(lens.focalMaxMm) + "mm", widest);
        QVERIFY2(Names(DetectLensType(l.min, l.max, l.aperture, *lines)).contains(QString::fromStdString(lens.name)),
                 lens.name.c_str());
    }
}

// The two questions have different retry rules, so each answer is put to both. Only an empty
// answer, ERR21 and ERR22 are asked again in either case.
void TestLensRules::detectionRetries_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("focalRetry");
    QTest::addColumn<bool>("statusRetry");
    QTest::newRow("nothing") << "" << true << true;
    QTest::newRow("no lens yet") << "ERR21" << true << true;
    QTest::newRow("lens waking up") << "ERR22" << true << true;
    // An attach line can arrive where the focal range is expected, so that question is repeated;
    // the status question is not.
    QTest::newRow("attach line first") << "Lens Connected" << true << false;
    // A bare "0" is the reverse case: accepted as a focal answer, but not as a status.
    QTest::newRow("zero status") << "0" << false << true;
    // ERR3 is final for both questions, so the retry rule can't simply look for a leading "ERR".
    QTest::newRow("lens error") << "ERR3" << false << false;
    QTest::newRow("focal range") << "24mm,105mm" << false << false;
    QTest::newRow("status") << "24mm,f40,20,f220" << false << false;
}

void TestLensRules::detectionRetries() {
    QFETCH(QString, answer);
    QFETCH(bool, focalRetry);
    QFETCH(bool, statusRetry);
    QCOMPARE(FocalAnswerNeedsRetry(answer.toStdString()), focalRetry);
    QCOMPARE(StatusAnswerNeedsRetry(answer.toStdString()), statusRetry);
}

// The line is cut at its first comma only, so the aperture part keeps its own commas for later
// parsing.
void TestLensRules::statusLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("focal");
    QTest::addColumn<QString>("aperture");
    QTest::newRow("polled answer") << "24mm,f40,20,f220"
                                   << "24mm"
                                   << "f40,20,f220";
    // The "@:" of a report is dropped before the cut, so a polled answer and a report give the
    // same kind of reading.
    QTest::newRow("report") << "@:70mm,f28,24,f220"
                            << "70mm"
                            << "f28,24,f220";
    // With no comma, the error text lands in both parts, as with SplitFocalRange.
    QTest::newRow("error") << "ERR3"
                           << "ERR3"
                           << "ERR3";
}

void TestLensRules::statusLine() {
    QFETCH(QString, line);
    QFETCH(QString, focal);
    QFETCH(QString, aperture);
    const StatusReading r = SplitStatusLine(line.toStdString());
    QCOMPARE(QString::fromStdString(r.focal), focal);
    QCOMPARE(QString::fromStdString(r.aperture), aperture);
}

// Interval times allowed misses gives how long silence is tolerated: 1000 x 3 is 3 s with the
// newer features at either rate, 200 x 10 is 2 s for the older ones at 9600, and 100 x 10 is 1 s
// at the faster listed rates.
void TestLensRules::pollRate_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("maxMissed");
    QTest::newRow("newer features at 9600") << 9600 << true << 1000 << 3;
    QTest::newRow("newer features at 115200") << 115200 << true << 1000 << 3;
    QTest::newRow("older at 9600") << 9600 << false << 200 << 10;
    for (int baud : {19200, 38400, 57600, 115200, 230400})
        QTest::addRow("older at %d", baud) << baud << false << 100 << 10;
    QTest::newRow("older at 4800") << 4800 << false << 400 << 10;
    // A rate outside the list falls back to the slow 400 ms even when it is faster than those
    // listed, so the choice goes by known rates and not by speed.
    QTest::newRow("older at 460800") << 460800 << false << 400 << 10;
    QTest::newRow("older, no rate") << 0 << false << 400 << 10;
}

void TestLensRules::pollRate() {
    QFETCH(int, baud);
    QFETCH(bool, newer);
    QFETCH(int, interval);
    QFETCH(int, maxMissed);
    const PollRate r = PollRateForBaud(baud, newer);
    QCOMPARE(r.IntervalMs(), interval);
    QCOMPARE(r.maxMissedPolls, maxMissed);
}

// Forms are found anywhere in a line, with case respected, and one line can carry several. The
// expected lists are in dispatch order, which need not be the order in which the forms stand in
// the text.
void TestLensRules::reportForms_data() {
    using F = ReportForm;
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("gathering");
    QTest::addColumn<QList<ReportForm>>("forms");
    QTest::newRow("removal is not an attach") << "Lens Disconnected" << false << QList<F>{F::LensDisconnected};
    QTest::newRow("attach") << "Lens Connected" << false << QList<F>{F::LensConnected};
    QTest::newRow("case matters") << "lens connected" << false << QList<F>{};
    QTest::newRow("uart figures") << "ut:100:0:1" << false << QList<F>{F::UartTest};
    // "ut:roll" also begins with "ut:", so the general form is reported along with the special
    // one, and ahead of it.
    QTest::newRow("uart roll matches both uart tests") << "ut:roll" << false << QList<F>{F::UartTest, F::UartRoll};
    QTest::newRow("stop") << "$:0023:0023:0070" << false << QList<F>{F::DistanceStop};
    QTest::newRow("focus") << "%:1FFF" << false << QList<F>{F::Focus};
    QTest::newRow("flags") << "#:0024" << false << QList<F>{F::Flags};
    QTest::newRow("learned") << "DONE:LA" << false << QList<F>{F::LearnComplete};
    QTest::newRow("aperture") << "&:18" << false << QList<F>{F::Aperture};
    QTest::newRow("lens status") << "@:24mm,f40,20,f220" << false << QList<F>{F::LensStatus};
    QTest::newRow("answers are no reports") << "OK" << false << QList<F>{};
    QTest::newRow("error answer") << "ERR22" << false << QList<F>{};
    QTest::newRow("several forms, in dispatch order")
        << "@:x &:1 #:2 %:3 $:4 Lens Connected" << false
        << QList<F>{F::LensConnected, F::DistanceStop, F::Focus, F::Flags, F::Aperture, F::LensStatus};
    // While a focus scale comes in, nothing after the flags form counts.
    QTest::newRow("gathering keeps focus") << "%:0100" << true << QList<F>{F::Focus};
    QTest::newRow("gathering keeps flags") << "#:0000" << true << QList<F>{F::Flags};
    QTest::newRow("gathering keeps stops") << "$:DONE" << true << QList<F>{F::DistanceStop};
    QTest::newRow("gathering drops lens status") << "@:24mm,f40,20,f220" << true << QList<F>{};
    QTest::newRow("gathering drops aperture") << "&:18" << true << QList<F>{};
    QTest::newRow("gathering drops learned") << "DONE:LA" << true << QList<F>{};
    // Gathering filters by form, not by line: the flags at the front are kept and the lens status
    // in the same line is dropped.
    QTest::newRow("gathering keeps what comes first") << "#:0000 @:24mm" << true << QList<F>{F::Flags};
}

void TestLensRules::reportForms() {
    QFETCH(QString, line);
    QFETCH(bool, gathering);
    QFETCH(QList<ReportForm>, forms);
    const auto got = ReportFormsOf(line.toStdString(), gathering);
    // Copied into a QList to match the column type; the comparison then covers the order too.
    QCOMPARE(QList<ReportForm>(got.begin(), got.end()), forms);
}

void TestLensRules::reportValues() {
    // The dispatcher reads values with the command layer: right only when
    // the line begins with its prefix.
    QCOMPARE(commands::ParseFlagsReport("#:0024"), std::optional<std::uint32_t>(0x24));
    // ReportFormsOf would still find the flags form in such a line, but its value can't be read. A
    // form being present therefore doesn't promise a value, and the caller has to check the
    // optional.
    QCOMPARE(commands::ParseFlagsReport("x #:0024"), std::nullopt);
    QCOMPARE(commands::ParseFlagsReport("#:zz"), std::nullopt);
    // No digits gives no value rather than 0, because 0 is a valid flags word with everything off.
    QCOMPARE(commands::ParseFlagsReport("#:"), std::nullopt);

    QCOMPARE(QString::fromStdString(ReportLogText(ReportForm::Focus, "%:0100")),
             QStringLiteral("(Got focus update %:0100)"));
    QCOMPARE(QString::fromStdString(ReportLogText(ReportForm::LensStatus, "@:24mm,f40")),
             QStringLiteral("(Got lens update @:24mm,f40)"));
    QCOMPARE(QString::fromStdString(ReportLogText(ReportForm::LearnComplete, "DONE:LA")),
             QStringLiteral("(Got focus stops complete)"));
    QCOMPARE(QString::fromStdString(ReportLogText(ReportForm::UartTest, "ut:1:0:0")), QString());
}

// The words are sums of bits: 0x24 is 0x20 for manual focus plus 0x4 for RA0 high, and 0x8 is RA1
// high.
void TestLensRules::flags_data() {
    using P = PortSelection;
    QTest::addColumn<uint>("word");
    QTest::addColumn<int>("ra0");
    QTest::addColumn<int>("ra1");
    QTest::addColumn<bool>("ra0High");
    QTest::addColumn<bool>("ra1High");
    QTest::addColumn<bool>("manual");
    QTest::newRow("all low") << 0u << int(P::Low) << int(P::Low) << false << false << false;
    QTest::newRow("24 hex: RA0 high, manual focus") << 0x24u << int(P::High) << int(P::Low) << true << false << true;
    // 0xF sets both level bits, 0x4 and 0x8, together with 0x1 and 0x2. The selection then says
    // Input for both ports, while the two level fields still report high.
    QTest::newRow("inputs win over levels") << 0xFu << int(P::Input) << int(P::Input) << true << true << false;
    QTest::newRow("RA1 high") << 0x8u << int(P::Low) << int(P::High) << false << true << false;
    // Bits that belong to other settings must not leak into the ports or into manual focus.
    QTest::newRow("power zoom and master only") << 0x2040u << int(P::Low) << int(P::Low) << false << false << false;
}

void TestLensRules::flags() {
    QFETCH(uint, word);
    QFETCH(int, ra0);
    QFETCH(int, ra1);
    QFETCH(bool, ra0High);
    QFETCH(bool, ra1High);
    QFETCH(bool, manual);
    const FlagsView v = DecodeFlags(word);
    // The columns hold the port selection as int, so PortSelection needs no meta type declaration
    // of its own.
    QCOMPARE(int(v.ra0), ra0);
    QCOMPARE(int(v.ra1), ra1);
    QCOMPARE(v.ra0High, ra0High);
    QCOMPARE(v.ra1High, ra1High);
    QCOMPARE(v.manualFocus, manual);
}

// Runs the tests without an application object, so nothing added here may depend on an event loop.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_APPLESS_MAIN(TestLensRules)
#include "test_lensrules.moc"
