// The one number reader behind command-line values, settings, device answers
// and the simulator's commands: what counts as a number and what does not.
#include "base/numbers.h"

#include <QtTest>

// Feeds tables of texts to the number parsers and compares the results as text, with "-" standing
// for no value. Each test function runs once per row of the _data function that shares its name.
// The whole-text parsers must use up the entire input, while the leading ones stop at the first
// character that does not fit and return what came before it. Signs, blanks, range limits and
// forms such as exponents are tried at the points where the parsers differ.
class TestNumbers : public QObject {
    Q_OBJECT
private slots:
    void decimal_data();
    void decimal();
    void hex_data();
    void hex();
    void leading_data();
    void leading();
    void fraction_data();
    void fraction();
};

// "-" for nothing read.
void TestNumbers::decimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withSign");  // ParseDecimal, sign allowed
    QTest::addColumn<QString>("digits");    // ParseDecimal, digits only
    QTest::addColumn<QString>("intBlank");  // ParseDecimalInt
    QTest::newRow("plain") << "1152"
                           << "1152"
                           << "1152"
                           << "1152";
    QTest::newRow("zero") << "0"
                          << "0"
                          << "0"
                          << "0";
    // With DecimalSign::None the sign is not skipped but makes the whole text invalid.
    QTest::newRow("minus") << "-5"
                           << "-5"
                           << "-"
                           << "-5";
    // A plus is accepted where signs are allowed, and it is gone when the value is printed.
    QTest::newRow("plus") << "+5"
                          << "5"
                          << "-"
                          << "5";
    QTest::newRow("plus minus") << "+-5"
                                << "-"
                                << "-"
                                << "-";
    QTest::newRow("sign only") << "-"
                               << "-"
                               << "-"
                               << "-";
    QTest::newRow("empty") << ""
                           << "-"
                           << "-"
                           << "-";
    // Only ParseDecimalInt puts up with blanks around the number; the next row shows that blanks
    // between digits fail there too.
    QTest::newRow("blanks") << " 7\t"
                            << "-"
                            << "-"
                            << "7";
    QTest::newRow("inner blank") << "1 2"
                                 << "-"
                                 << "-"
                                 << "-";
    QTest::newRow("trailing text") << "12x"
                                   << "-"
                                   << "-"
                                   << "-";
    QTest::newRow("hex") << "1A"
                         << "-"
                         << "-"
                         << "-";
    QTest::newRow("int max") << "2147483647"
                             << "2147483647"
                             << "2147483647"
                             << "2147483647";
    // One above the largest int: the wide parser still reads it, while ParseDecimalInt gives
    // nothing instead of a wrapped value.
    QTest::newRow("above int") << "2147483648"
                               << "2147483648"
                               << "2147483648"
                               << "-";
    QTest::newRow("long long max") << "9223372036854775807"
                                   << "9223372036854775807"
                                   << "9223372036854775807"
                                   << "-";
    // The lowest value has no positive counterpart in the type, so it would fail if the digits
    // were read first and negated afterwards.
    QTest::newRow("long long min") << "-9223372036854775808"
                                   << "-9223372036854775808"
                                   << "-"
                                   << "-";
    // One past the largest long long is refused, not clamped.
    QTest::newRow("above long long") << "9223372036854775808"
                                     << "-"
                                     << "-"
                                     << "-";
}

void TestNumbers::decimal() {
    QFETCH(QString, text);
    QFETCH(QString, withSign);
    QFETCH(QString, digits);
    QFETCH(QString, intBlank);
    const std::string s = text.toStdString();
    // Turns any of the optional results into text. A number never prints as a lone "-", so the
    // mark for nothing cannot be confused with a value.
    auto show = [](auto v) { return v ? QString::number(*v) : QString("-"); };
    QCOMPARE(show(ParseDecimal(s)), withSign);
    QCOMPARE(show(ParseDecimal(s, DecimalSign::None)), digits);
    QCOMPARE(show(ParseDecimalInt(s)), intBlank);
    // A start value that no row uses, so the last check can tell whether ReadNumber left its
    // target alone.
    long long v = 12345;
    QCOMPARE(ReadNumber(s, v), withSign != "-");
    // On success the target must hold what ParseDecimal returns; on failure it must still be
    // 12345.
    QCOMPARE(v, withSign != "-" ? *ParseDecimal(s) : 12345LL);
}

void TestNumbers::hex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper") << "3FFF"
                           << "16383";
    QTest::newRow("mixed case") << "aB"
                                << "171";
    // All 32 bits set must come out as 4294967295, so the result has to be wider than a signed
    // int.
    QTest::newRow("flags word") << "FFFFFFFF"
                                << "4294967295";
    // The digits come without a prefix: the "x" makes the text invalid, and the leading 0 is not
    // returned on its own.
    QTest::newRow("prefix") << "0x10"
                            << "-";
    QTest::newRow("sign") << "-1"
                          << "-";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("not hex") << "12G4"
                             << "-";
    // Seventeen digits stand for 2 to the power of 64, one more than 64 bits can hold.
    QTest::newRow("too wide") << "10000000000000000"
                              << "-";
}

void TestNumbers::hex() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto v = ParseHex(text.toStdString());
    QCOMPARE(v ? QString::number(*v) : QString("-"), expected);
}

// "-" for nothing read.
void TestNumbers::leading_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withSign");
    QTest::addColumn<QString>("digits");
    // Reading stops at the line end, which ParseDecimal would refuse as trailing text.
    QTest::newRow("line end after") << "1234\n"
                                    << "1234"
                                    << "1234";
    // With signs allowed, "+5x" gives 5. Without them the first character already fails, and no
    // search for a later digit follows.
    QTest::newRow("text after") << "+5x"
                                << "5"
                                << "-";
    QTest::newRow("minus") << "-5"
                           << "-5"
                           << "-";
    QTest::newRow("whole") << "42"
                           << "42"
                           << "42";
    // Only what comes after the number is ignored; a blank in front means nothing is read.
    QTest::newRow("blank first") << " 5"
                                 << "-"
                                 << "-";
    QTest::newRow("sign then blank") << "- 5"
                                     << "-"
                                     << "-";
    QTest::newRow("empty") << ""
                           << "-"
                           << "-";
    // Too many digits for the type give nothing, not the part that would still have fitted.
    QTest::newRow("too large") << "99999999999999999999 "
                               << "-"
                               << "-";
}

void TestNumbers::leading() {
    QFETCH(QString, text);
    QFETCH(QString, withSign);
    QFETCH(QString, digits);
    const std::string s = text.toStdString();
    auto show = [](auto v) { return v ? QString::number(*v) : QString("-"); };
    QCOMPARE(show(ParseLeadingDecimal(s)), withSign);
    QCOMPARE(show(ParseLeadingDecimal(s, DecimalSign::None)), digits);
}

void TestNumbers::fraction_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("whole");    // ParseDecimalFraction
    QTest::addColumn<QString>("leading");  // ParseLeadingDecimalFraction
    QTest::newRow("fraction") << "2.8"
                              << "2.8"
                              << "2.8";
    QTest::newRow("integer") << "40"
                             << "40"
                             << "40";
    QTest::newRow("point first") << ".5"
                                 << "0.5"
                                 << "0.5";
    // A point needs a digit on one side only: "5." and ".5" are both read, a lone "." is not.
    QTest::newRow("point last") << "5."
                                << "5"
                                << "5";
    QTest::newRow("minus") << "-0.25"
                           << "-0.25"
                           << "-0.25";
    // Unlike the integer parsers, the fraction parsers refuse a plus sign.
    QTest::newRow("plus") << "+1"
                          << "-"
                          << "-";
    // Exponents are not understood: the whole-text parser fails at the "e", the leading one stops
    // there and returns 1, not 1000.
    QTest::newRow("exponent") << "1e3"
                              << "-"
                              << "1";
    QTest::newRow("letter after") << "2.8L"
                                  << "-"
                                  << "2.8";
    // The second point ends the number, so the leading parser returns 1.2.
    QTest::newRow("two points") << "1.2.3"
                                << "-"
                                << "1.2";
    QTest::newRow("blank first") << " 2"
                                 << "-"
                                 << "-";
    QTest::newRow("point only") << "."
                                << "-"
                                << "-";
    QTest::newRow("empty") << ""
                           << "-"
                           << "-";
    // Words that some floating-point readers accept as values must not count as numbers here, nor
    // in the next row.
    QTest::newRow("infinity") << "inf"
                              << "-"
                              << "-";
    QTest::newRow("not a number") << "nan"
                                  << "-"
                                  << "-";
}

void TestNumbers::fraction() {
    QFETCH(QString, text);
    QFETCH(QString, whole);
    QFETCH(QString, leading);
    const std::string s = text.toStdString();
    // QString::number prints a double with up to six significant digits and no trailing zeros, so
    // 5.0 shows as "5" and .5 as "0.5".
    auto show = [](auto v) { return v ? QString::number(*v) : QString("-"); };
    QCOMPARE(show(ParseDecimalFraction(s)), whole);
    QCOMPARE(show(ParseLeadingDecimalFraction(s)), leading);
}

// The parsers need no application object, so this main creates none.
QTEST_APPLESS_MAIN(TestNumbers)
#include "test_numbers.moc"
