// The lens data cipher: XTEA itself against a published vector, the key the
// serial number gives and its renewal after every block, the padding, and a
// whole section deciphered back to its text the way the maker's side does.
#include <QtTest>

#include "device/protocol.h"
#include "report/reportcipher.h"

using namespace report;

namespace {

QByteArray KeyHex(const ReportCipher& c) {
    return QByteArray(reinterpret_cast<const char*>(c.Key()), 16).toHex().toUpper();
}

// The maker's side: the same key schedule, deciphering.
QByteArray Decipher(const QString& hex, std::uint32_t seed) {
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    ReportCipher keys;
    keys.InitEncryptKey(seed);
    for (qsizetype at = 0; at + 8 <= bytes.size(); at += 8) {
        const std::uint8_t* k = keys.Key();
        std::uint32_t words[4];
        for (int w = 0; w < 4; ++w)
            words[w] = std::uint32_t(k[4 * w]) | std::uint32_t(k[4 * w + 1]) << 8 | std::uint32_t(k[4 * w + 2]) << 16 |
                       std::uint32_t(k[4 * w + 3]) << 24;
        TovProtocol::XteaDecipher(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, words, 32);
        keys.ShiftKeyBlock();
    }
    return bytes;
}

}  // namespace

class TestReportCipher : public QObject {
    Q_OBJECT
private slots:
    void xteaPublishedVector();
    void keyFromSeed();
    void seedFromSerialNumber_data();
    void seedFromSerialNumber();
    void padding_data();
    void padding();
    void sectionDeciphersToItsText();
};

void TestReportCipher::xteaPublishedVector() {
    // Key 00010203 04050607 08090A0B 0C0D0E0F, block 41424344 45464748 ->
    // 497DF3D0 72612CB5; each word stored least significant byte first.
    const std::uint8_t key[16] = {0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04,
                                  0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E, 0x0D, 0x0C};
    std::uint8_t block[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    XTEA_E(block, key, 32);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(block), 8).toHex().toUpper(), QByteArray("D0F37D49B52C6172"));
}

void TestReportCipher::keyFromSeed() {
    ReportCipher c;
    c.InitEncryptKey(1234567);
    // Word 0 = seed ^ 5A17C3E9, words 1..3 fixed, each least significant byte first.
    QCOMPARE(KeyHex(c), QByteArray("6E15055A841D6B2F517ADEC00FB6E493"));
    QCOMPARE(c.RandSeed(), 1234567u * 17u);
    c.ShiftKeyBlock();
    // One place toward the start, the generator's low byte (F7) at the end.
    QCOMPARE(KeyHex(c), QByteArray("15055A841D6B2F517ADEC00FB6E493F7"));
    QCOMPARE(c.RandSeed(), 0x7A6C1F0Eu);
    c.InitEncryptKey(0xFFFFFFFFu);
    QCOMPARE(KeyHex(c).left(8), QByteArray("163CE8A5"));
    QCOMPARE(c.RandSeed(), 0xFFFFFFEFu);
}

void TestReportCipher::seedFromSerialNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("seed");
    const uint fallback = TovProtocol::kFallbackSeed;
    QTest::newRow("decimal") << "1234567" << 1234567u;
    QTest::newRow("blanks around") << " 42 " << 42u;
    QTest::newRow("plus sign") << "+5" << 5u;
    QTest::newRow("minus one: all bits") << "-1" << 0xFFFFFFFFu;
    QTest::newRow("largest") << "2147483647" << 0x7FFFFFFFu;
    QTest::newRow("smallest") << "-2147483648" << 0x80000000u;
    QTest::newRow("one past the largest") << "2147483648" << fallback;
    QTest::newRow("not a number") << "12a" << fallback;
    QTest::newRow("hexadecimal") << "0x1F" << fallback;
    QTest::newRow("empty box") << "" << fallback;
}

void TestReportCipher::seedFromSerialNumber() {
    QFETCH(QString, text);
    QFETCH(uint, seed);
    QCOMPARE(SeedFromSerialNumber(text), std::uint32_t(seed));
}

void TestReportCipher::padding_data() {
    QTest::addColumn<int>("plain");
    QTest::addColumn<int>("hexDigits");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one character") << 1 << 16;
    QTest::newRow("one block") << 8 << 16;
    QTest::newRow("13 characters") << 13 << 32;
    QTest::newRow("the whole buffer") << 8000 << 16000;
    QTest::newRow("past the buffer") << 8005 << 16000;
}

void TestReportCipher::padding() {
    QFETCH(int, plain);
    QFETCH(int, hexDigits);
    QString text;
    for (int i = 0; i < plain; ++i) text += QChar(u'a' + i % 26);
    const QString hex = EncipherLensData(text, QStringLiteral("777"));
    QCOMPARE(hex.size(), hexDigits);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(hex).hasMatch());
    // Padded with line feeds, cut at the buffer's end.
    const QByteArray back = Decipher(hex, 777);
    QByteArray expected = text.left(kMaxPlainBytes).toLatin1();
    while (expected.size() % 8) expected += '\n';
    QCOMPARE(back, expected);
}

void TestReportCipher::sectionDeciphersToItsText() {
    // Each character counts as its code's low 8 bits ("∞" is U+221E -> 1E),
    // and the key changes after every block: equal blocks differ in cipher.
    const QString text = QStringLiteral("AAAAAAAAAAAAAAAA\u221E\r\n");
    const QString hex = EncipherLensData(text, QStringLiteral("-1"));
    QVERIFY(hex.left(16) != hex.mid(16, 16));
    QCOMPARE(Decipher(hex, 0xFFFFFFFFu), QByteArray("AAAAAAAAAAAAAAAA\x1E\r\n\n\n\n\n\n"));
    QVERIFY(EncipherLensData(text, QStringLiteral("-2")) != hex);
}

QTEST_GUILESS_MAIN(TestReportCipher)
#include "test_reportcipher.moc"
