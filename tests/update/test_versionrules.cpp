// Version values, library version words and their ordering.
#include <QtTest>

#include "update/versionrules.h"

namespace {
// The trailing blank matters: it separates the product words from the version word that `Lib`
// appends.
const char* const kBase = "Canon LC-540 Library ";
QString Lib(const char* word) { return QString(kBase) + word; }
}  // namespace

// Covers two separate schemes. Program versions are folded into one 32-bit number and compared as
// such, and bad text throws. Library versions are read from the last word of a name as numbers
// plus letters, and bad text gives an empty result that ranks lowest.
class TestVersionRules : public QObject {
    Q_OBJECT
private slots:
    void applicationVersion_data() {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("shown");
        QTest::newRow("four parts") << "1.1.12.0"
                                    << "1.1.12";
        QTest::newRow("fourth part never shown") << "2.0.3.77"
                                                 << "2.0.3";
        QTest::newRow("leading zeros") << "01.02.003.0"
                                       << "1.2.3";
        QTest::newRow("short") << "3.1"
                               << "3.1.0";
    }
    void applicationVersion() {
        QFETCH(QString, build);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ApplicationVersionFromBuildVersion(build.toStdString())), shown);
    }

    void applicationVersionComesFromTheBuild() {
        // The build's four-part number is the single source of the version.
        QCOMPARE(QString::fromStdString(GetApplicationVersion()),
                 QString::fromStdString(ApplicationVersionFromBuildVersion(TOV_APP_VERSION)));
        // The define must keep four parts, even though the last one is not shown.
        QCOMPARE(QString(TOV_APP_VERSION).split('.').size(), 4);
    }

    // Each part is added after multiplying the value so far by 100: "1.1.12" goes 1, 101, 10112.
    // Parts of 100 or more are not refused and carry into the part before: "1.1.100" is 101 * 100
    // + 100 = 10200.
    void versionValue_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("value");
        QTest::newRow("three parts") << "1.1.12" << quint32(10112);
        QTest::newRow("two parts") << "1.2" << quint32(102);
        QTest::newRow("carry") << "1.1.100" << quint32(10200);
        QTest::newRow("single") << "7" << quint32(7);
        // A leading blank or plus sign is accepted in a part, so this reads as 1 and 2.
        QTest::newRow("blanks and sign") << " 1.+2" << quint32(102);
        // 0 * 100 - 1 wraps to the largest unsigned 32-bit value.
        QTest::newRow("negative part wraps") << "0.-1" << quint32(0xFFFFFFFFu);
        // The running value is 42, 4294, 429496, 42949672 and then 4294967297, which leaves 1
        // after the wrap.
        QTest::newRow("wraps past 2^32") << "42.94.96.72.97" << quint32(1);  // 4294967297 mod 2^32
    }
    void versionValue() {
        QFETCH(QString, text);
        QFETCH(quint32, value);
        QCOMPARE(GetVersionValue(text.toStdString()), value);
    }

    void versionValueRejects_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("double dot") << "1..2";
        QTest::newRow("leading dot") << ".1";
        QTest::newRow("trailing dot") << "1.2.";
        QTest::newRow("letters") << "1.2b";
        // 4294967296 is 2^32, one more than a part can hold. A single part out of range is
        // refused, whereas a total that grows too large wraps.
        QTest::newRow("out of 32-bit range") << "1.4294967296";
        QTest::newRow("html page") << "<html>";
    }
    void versionValueRejects() {
        QFETCH(QString, text);
        const std::string t = text.toStdString();
        QVERIFY_THROWS_EXCEPTION(VersionFormatError, GetVersionValue(t));
        // The bad text must be noticed on either side of a comparison, so both orders are tried.
        QVERIFY_THROWS_EXCEPTION(VersionFormatError, CompareVersions("1.0.0", t));
        QVERIFY_THROWS_EXCEPTION(VersionFormatError, CompareVersions(t, "1.0.0"));
        try {
            GetVersionValue(t);
        } catch (const VersionFormatError& e) {
            // The exception carries the whole text, such as "1.2b", and not just the part that
            // failed.
            QCOMPARE(QString::fromStdString(e.VersionText()), text);
        }
    }

    void compareVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        // The number of parts sets the scale: "1.2" is 102 and "1.1.12" is 10112, so the two-part
        // version ranks lower although its second part is larger.
        QTest::newRow("fewer parts is smaller value") << "1.2"
                                                      << "1.1.12" << -1;
        QTest::newRow("carry makes equal") << "1.1.100"
                                           << "1.2.0" << 0;
        QTest::newRow("newer") << "1.1.13"
                               << "1.1.12" << 1;
        QTest::newRow("same") << "1.1.12"
                              << "1.1.12" << 0;
        // 0.-1 wraps to 4294967295 and ranks above 1; a signed comparison would turn the result
        // round.
        QTest::newRow("unsigned order") << "0.-1"
                                        << "1" << 1;
    }
    void compareVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(CompareVersions(a.toStdString(), b.toStdString()), result);
    }

    // Either side may be a full name or a bare word such as "18". Numbers decide first and letters
    // only when they are equal, so v20 beats 18 and v19z beats 19y.
    void compareLibraryVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("v20 vs 18") << Lib("v20") << "18" << 1;
        QTest::newRow("v18 vs 18") << Lib("v18") << "18" << 0;
        QTest::newRow("v19z vs 19y") << Lib("v19z") << "19y" << 1;
        // No letter ranks before any letter.
        QTest::newRow("v19 vs 19y") << Lib("v19") << "19y" << -1;
        QTest::newRow("v2.13 vs 18") << Lib("v2.13") << "18" << 1;
        // A single number and a dotted pair share one scale, on which 105 and 2.5 are the same
        // version. This is also why v2.13 ranks above 18.
        QTest::newRow("v105 vs v2.5") << Lib("v105") << Lib("v2.5") << 0;
        // A name without a readable version ranks below every readable one here, so an adapter in
        // its bootloader counts as older.
        QTest::newRow("bootloader vs 18") << "No Valid Library Found - Staying In Bootloader"
                                          << "18" << -1;
        QTest::newRow("upper-case V vs 18") << Lib("V19") << "18" << -1;
        // A second letter after equal first ones does not change the order.
        QTest::newRow("v19yz vs 19y") << Lib("v19yz") << "19y" << 0;
        // The rule is antisymmetric: swapping the sides flips the result.
        QTest::newRow("18 vs v20") << "18" << Lib("v20") << -1;
        QTest::newRow("19y vs v19z") << "19y" << Lib("v19z") << -1;
        QTest::newRow("19y vs v19") << "19y" << Lib("v19") << 1;
        QTest::newRow("18 vs bootloader") << "18"
                                          << "No Valid Library Found - Staying In Bootloader" << 1;
        // Two unreadable names are equal, whatever their text.
        QTest::newRow("both unreadable") << Lib("V19") << "Bootloader" << 0;
        QTest::newRow("third part decides") << Lib("v2.13.1") << Lib("v2.13") << 1;
        QTest::newRow("fourth part ignored") << Lib("v2.13.1.9") << Lib("v2.13.1") << 0;
        // 9 is less than 13 as a number; compared as text, "9" would come after "13".
        QTest::newRow("minor compares as number") << Lib("v2.9") << Lib("v2.13") << -1;
        QTest::newRow("negative single number") << Lib("v-5") << "1" << -1;
    }
    void compareLibraryVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(CompareLibraryVersions(a.toStdString(), b.toStdString()), result);
    }

    // Only the last word counts. A leading lower-case "v", symbols and letters at the end are set
    // aside, and what remains must be whole numbers between dots: "v2.13b" gives 2 and 13.
    void libraryNumberVersion_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("dotted with letter") << Lib("v2.13b") << true << QList<int>{2, 13};
        QTest::newRow("bare number") << "18" << true << QList<int>{18};
        QTest::newRow("symbols stripped") << Lib("v*19.2!") << true << QList<int>{19, 2};
        QTest::newRow("letter after number") << "19y" << true << QList<int>{19};
        QTest::newRow("letters in the middle") << Lib("v2x3") << false << QList<int>{};
        QTest::newRow("upper-case lead") << Lib("V19") << false << QList<int>{};
        QTest::newRow("bootloader word") << "Staying In Bootloader" << false << QList<int>{};
        QTest::newRow("empty piece") << Lib("v2..3") << false << QList<int>{};
        // The blank at the end leaves no version word after it, so the name is unreadable.
        QTest::newRow("trailing blank") << Lib("v19") + " " << false << QList<int>{};
        QTest::newRow("empty name") << "" << false << QList<int>{};
    }
    void libraryNumberVersion() {
        QFETCH(QString, name);
        QFETCH(bool, readable);
        QFETCH(QList<int>, numbers);
        auto got = GetLibraryNumberVersionFromName(name.toStdString());
        QCOMPARE(got.has_value(), readable);
        // The numbers are compared only when there are some; for the unreadable rows the check
        // above is the whole test.
        if (got) QCOMPARE(QList<int>(got->begin(), got->end()), numbers);
    }

    // The letters are found independently of the numbers: "v2x3" still yields "x" here, while the
    // number reader refuses the same word.
    void libraryLetterVersion_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letters");
        QTest::newRow("dotted with letter") << Lib("v2.13b") << "b";
        QTest::newRow("bare number") << "18"
                                     << "";
        QTest::newRow("first character dropped even if digit") << "19y"
                                                               << "y";
        QTest::newRow("two letters") << Lib("v19yz") << "yz";
        QTest::newRow("letters in the middle stay") << Lib("v2x3") << "x";
        QTest::newRow("no letters") << Lib("v20") << "";
        QTest::newRow("empty word") << Lib("") << "";
        // The first character takes two bytes in UTF-8 and must go as a unit, or its second byte
        // would remain in front of the "y". The literal is split because a hex escape takes in all
        // hex digits that follow, and "\xA919" would be one escape.
        QTest::newRow("non-ASCII lead dropped whole") << QString::fromUtf8(
                                                             "\xC3\xA9"
                                                             "19y")
                                                      << "y";
    }
    void libraryLetterVersion() {
        QFETCH(QString, name);
        QFETCH(QString, letters);
        QCOMPARE(QString::fromStdString(GetLibraryLetterVersionFromName(name.toStdString())), letters);
    }

    void replaceSpaces() {
        QCOMPARE(ReplaceSpacesWithUnderscores("Canon LC-540 Library"), std::string("Canon_LC-540_Library"));
        // Blanks are replaced one for one, so two give two underscores, and a tab is kept.
        QCOMPARE(ReplaceSpacesWithUnderscores("a\tb  c"), std::string("a\tb__c"));
    }
};

QTEST_GUILESS_MAIN(TestVersionRules)
#include "test_versionrules.moc"
