// Wire rules shared by the program and the simulator. A fault here makes
// both sides agree with each other and disagree with the adapter, so the
// expected values are fixed texts and published vectors, not recomputed.
#include "device/protocol.h"

#include <QtTest>

#include <cstdio>
#include <set>

using namespace TovProtocol;

// Checks the wire format helpers against fixed values: position commands with their check digit,
// the aperture scale, the challenge and lens ID masking, the XTEA cipher and the report lines.
// Table-driven slots take their rows from the _data slot of the same name, while the others loop
// over a whole value range or a few chosen values. Several tests run a pair of functions against
// each other, building and parsing or enciphering and deciphering. Such a pair could be wrong in
// the same way on both sides, so fixed rows pin the absolute values as well.
class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void positionCommand_data();
    void positionCommand();
    void parsePositionArgument_data();
    void parsePositionArgument();
    void positionCommandRoundTrip();
    void irisScale_data();
    void irisScale();
    void irisIndexInvertsScale();
    void apertureLabelsFromNarrowest();
    void challengeIsABijection();
    void lensIdUnmasksWithDoubleChallenge();
    void xteaPublishedVectors_data();
    void xteaPublishedVectors();
    void reportLines_data();
    void reportLines();
};

void TestProtocol::positionCommand_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("focus 0") << "eh" << 0u << "eh0000,0";
    // The digit after the comma is the XOR of the four hex digits: 1^2^3^4 = 4, and for 3fff
    // 3^f^f^f = c.
    QTest::newRow("focus 1234 hex") << "eh" << 0x1234u << "eh1234,4";
    QTest::newRow("focus 16383") << "eh" << 16383u << "eh3fff,c";
    QTest::newRow("focus 2000 hex") << "eh" << 0x2000u << "eh2000,2";
    // a^b = 1 and c^d = 1, so the check digit is 0. Commands use lower-case hex, unlike the report
    // lines further down.
    QTest::newRow("focus abcd hex lower case") << "eh" << 0xabcdu << "ehabcd,0";
    QTest::newRow("zoom 65535") << "zh" << 65535u << "zhffff,0";
    QTest::newRow("zoom 1 padded") << "zh" << 1u << "zh0001,1";
}

void TestProtocol::positionCommand() {
    QFETCH(QString, prefix);
    QFETCH(uint, value);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(PositionCommand(prefix.toStdString(), value)), expected);
}

void TestProtocol::parsePositionArgument_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<int>("result");  // PositionParse
    QTest::addColumn<uint>("value");
    const int ok = int(PositionParse::Ok), bad = int(PositionParse::BadCheckDigit),
              malformed = int(PositionParse::Malformed);
    QTest::newRow("lower case") << "1234,4" << ok << 0x1234u;
    QTest::newRow("upper case") << "3FFF,C" << ok << 0x3fffu;
    // Fewer than four position digits are accepted, though PositionCommand pads to four; five are
    // malformed.
    QTest::newRow("short position") << "5,5" << ok << 5u;
    QTest::newRow("wrong check digit") << "1234,5" << bad << 0u;
    // XOR ignores the order of the digits, so 2134 has the same check digit 4 as 1234. The row is
    // refused because 5 is not 4, not because the swap is noticed.
    QTest::newRow("check digit of a digit swap") << "2134,5" << bad << 0u;
    QTest::newRow("no check digit") << "1234" << malformed << 0u;
    QTest::newRow("empty check digit") << "1234," << malformed << 0u;
    QTest::newRow("two check digits") << "1234,44" << malformed << 0u;
    QTest::newRow("five position digits") << "12345,1" << malformed << 0u;
    QTest::newRow("no position") << ",0" << malformed << 0u;
    QTest::newRow("not hex") << "12g4,4" << malformed << 0u;
    QTest::newRow("check digit not hex") << "1234,x" << malformed << 0u;
    QTest::newRow("empty") << "" << malformed << 0u;
}

void TestProtocol::parsePositionArgument() {
    QFETCH(QString, arg);
    QFETCH(int, result);
    QFETCH(uint, value);
    unsigned got = 0;
    QCOMPARE(int(ParsePositionArgument(arg.toStdString(), &got)), result);
    // The value column is only a filler in the refused rows; what the output holds after a refusal
    // is not checked.
    if (result == int(PositionParse::Ok)) QCOMPARE(got, value);
}

void TestProtocol::positionCommandRoundTrip() {
    // Every command the program can build must be accepted by the adapter side,
    // and any other check digit refused.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const std::string cmd = PositionCommand("zh", v);
        // Starts outside the 16-bit range, so a parser that returns Ok without storing a value
        // cannot match any v.
        unsigned got = ~0u;
        QVERIFY2(ParsePositionArgument(cmd.substr(2), &got) == PositionParse::Ok, cmd.c_str());
        QCOMPARE(got, v);
        std::string wrong = cmd;
        // Adding 1 modulo 16 always gives a different digit, with f wrapping to 0. One wrong digit
        // is tried for each position.
        wrong.back() = "0123456789abcdef"[(PositionCheckDigit(v) + 1) & 0xF];
        // The output pointer may be null, at least when the check digit is refused.
        QVERIFY2(ParsePositionArgument(wrong.substr(2), nullptr) == PositionParse::BadCheckDigit, wrong.c_str());
    }
}

void TestProtocol::irisScale_data() {
    QTest::addColumn<double>("fnumber");
    QTest::addColumn<int>("index");
    // The rows fit f = 2^((index - 8) / 16): index 8 is f/1.0, and 16 steps double the f-number.
    // That is two stops, so one step is an eighth of a stop.
    QTest::newRow("f/1.0") << 1.0 << 8;
    QTest::newRow("f/2.0") << 2.0 << 24;
    // Rounds to the nearest index: index 32 is about f/2.83, just above 2.8, while index 79 is
    // about f/21.7, just below 22.
    QTest::newRow("f/2.8 nearest above") << 2.8 << 32;
    QTest::newRow("f/3.5") << 3.5 << 37;
    QTest::newRow("f/4.0") << 4.0 << 40;
    QTest::newRow("f/5.6") << 5.6 << 48;
    QTest::newRow("f/16") << 16.0 << 72;
    QTest::newRow("f/22 nearest below") << 22.0 << 79;
    QTest::newRow("f/32") << 32.0 << 88;
    // The two ends differ: an f-number below the scale is clamped to index 0, one far beyond index
    // 127 gives -1, so callers must check for a negative result.
    QTest::newRow("below the scale") << 0.5 << 0;
    QTest::newRow("beyond index 127") << 400.0 << -1;
}

void TestProtocol::irisScale() {
    QFETCH(double, fnumber);
    QFETCH(int, index);
    QCOMPARE(IrisIndexFromFNumber(fnumber), index);
}

void TestProtocol::irisIndexInvertsScale() {
    // Rounding must bring every index back to itself, which holds only while neighbouring
    // f-numbers stay distinct enough over the whole range 0 to 127.
    for (int i = 0; i <= 127; ++i) QCOMPARE(IrisIndexFromFNumber(FNumberFromIrisIndex(i)), i);
    QCOMPARE(FNumberFromIrisIndex(8), 1.0);
    QCOMPARE(FNumberFromIrisIndex(72), 16.0);
}

void TestProtocol::apertureLabelsFromNarrowest() {
    // A lens reporting f/22 with 24 quarter-stop steps: the slider labels
    // for positions 1 to 23 run from two steps above the widest aperture.
    const char* expected =
        "3.0 3.2 3.5 3.8 4.2 4.6 5.0 5.4 5.9 6.4 7.0 7.7 8.4 9.1 9.9 10.8 11.8 12.9 14.1 15.3 16.7 18.2 19.9";
    const int n = 24;
    // f/22 is index 79, so start = 79 - 48 + 2 = 33, about f/2.95, shown as 3.0. Position 23 is
    // index 33 + 44 = 77, about f/19.9, and position 24 would be 79 again.
    const int start = IrisIndexFromFNumber(22.0) - 2 * n + 2;
    QString labels;
    for (int p = 1; p <= n - 1; ++p) {
        if (!labels.isEmpty()) labels += ' ';
        // A quarter stop is two index steps of an eighth each, hence the factor 2.
        labels += QString::number(FNumberFromIrisIndex(start + 2 * (p - 1)), 'f', 1);
    }
    QCOMPARE(labels, QString(expected));
}

void TestProtocol::challengeIsABijection() {
    // Distinct challenges must give distinct responses, or a replayed answer
    // could pass for another challenge.
    std::set<uint16_t> seen;
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap to 0 after 0xFFFF and
    // the loop would not end.
    for (unsigned c = 0; c <= 0xFFFF; ++c) seen.insert(ChallengeAlgorithm(uint16_t(c)));
    // 65536 different results from 65536 inputs fill the whole 16-bit range, so no two challenges
    // share a response.
    QCOMPARE(seen.size(), std::size_t(65536));
}

void TestProtocol::lensIdUnmasksWithDoubleChallenge() {
    // The program recovers the ID as answer ^ C(C(challenge)).
    const uint16_t challenges[] = {0, 1, 0x1234, 0xFFFF};
    for (uint16_t c : challenges) {
        // Masking is an XOR with the challenge function applied twice, so the same XOR removes it.
        // The ID goes first and the challenge second; both are 16-bit, so a swap would compile.
        const uint16_t answer = MaskLensId(0x00A6, c);
        QCOMPARE(uint16_t(answer ^ ChallengeAlgorithm(ChallengeAlgorithm(c))), uint16_t(0x00A6));
    }
}

void TestProtocol::xteaPublishedVectors_data() {
    // Published XTEA vectors (32 cycles), written as 32-bit words.
    QTest::addColumn<QList<uint>>("key");
    QTest::addColumn<uint>("p0");
    QTest::addColumn<uint>("p1");
    QTest::addColumn<uint>("c0");
    QTest::addColumn<uint>("c1");
    QTest::newRow("counting key") << QList<uint>{0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu} << 0x41424344u
                                  << 0x45464748u << 0x497DF3D0u << 0x72612CB5u;
    QTest::newRow("zero key, zero block") << QList<uint>{0u, 0u, 0u, 0u} << 0u << 0u << 0xDEE9D4D8u << 0xF7131ED9u;
}

void TestProtocol::xteaPublishedVectors() {
    QFETCH(QList<uint>, key);
    QFETCH(uint, p0);
    QFETCH(uint, p1);
    QFETCH(uint, c0);
    QFETCH(uint, c1);
    const uint32_t k[4] = {key[0], key[1], key[2], key[3]};
    // Words are stored least significant byte first.
    uint8_t block[8];
    for (int i = 0; i < 4; ++i) {
        // 0x41424344 is stored as 44 43 42 41. Both words need this order, or the cipher would
        // work on other numbers than the vector gives.
        block[i] = uint8_t(p0 >> (8 * i));
        block[4 + i] = uint8_t(p1 >> (8 * i));
    }
    XteaEncipher(block, k);
    uint32_t w0 = 0, w1 = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast comes before the shift: a uint8_t would be promoted to a signed int, and a high
        // byte shifted by 24 could overflow it.
        w0 |= uint32_t(block[i]) << (8 * i);
        w1 |= uint32_t(block[4 + i]) << (8 * i);
    }
    QCOMPARE(w0, uint32_t(c0));
    QCOMPARE(w1, uint32_t(c1));
    // Deciphers in place the block that was just enciphered. Only its first and last byte are
    // compared: the low byte of p0 and the high byte of p1.
    XteaDecipher(block, k);
    QCOMPARE(block[0], uint8_t(p0));
    QCOMPARE(block[7], uint8_t(p1 >> 24));
}

void TestProtocol::reportLines_data() {
    // The forms the program's line dispatcher recognises.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // The report functions run here, while the table is built; reportLines only compares the
    // finished texts.
    QTest::newRow("focus") << QString::fromStdString(FocusReport(0x3FFF)) << "%:3FFF";
    QTest::newRow("focus padded") << QString::fromStdString(FocusReport(0x2A)) << "%:002A";
    // The aperture index is sent as hex without padding: 48 is 30, and 0 is a single digit. A
    // negative index is sent as "?", which keeps "not initialised" apart from the widest aperture.
    QTest::newRow("aperture 48 eighths") << QString::fromStdString(ApertureReport(48)) << "&:30";
    QTest::newRow("aperture widest") << QString::fromStdString(ApertureReport(0)) << "&:0";
    QTest::newRow("aperture not initialised") << QString::fromStdString(ApertureReport(-1)) << "&:?";
    QTest::newRow("flags") << QString::fromStdString(FlagsReport(0x2024)) << "#:2024";
    // The lens status carries decimal numbers, unlike the hex fields of the other reports.
    QTest::newRow("lens status") << QString::fromStdString(LensStatusReport(LensStatusText(70, 28, 24, 220)))
                                 << "@:70mm,f28,24,f220";
    // Three fields of four hex digits: 45 is 002D and 250 is 00FA. The infinity distance takes the
    // largest value, FFFF.
    QTest::newRow("distance stop") << QString::fromStdString(DistanceStopLine(45, 45, 250)) << "$:002D:002D:00FA";
    QTest::newRow("infinity stop") << QString::fromStdString(DistanceStopLine(kInfinityCm, kInfinityCm, 0x23F0))
                                   << "$:FFFF:FFFF:23F0";
}

void TestProtocol::reportLines() {
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
