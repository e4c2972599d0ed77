// A device search's result text read into a value and written back: every
// text the search produces, and the first-match order that decides.
#include <QtTest>

#include "device/searchresult.h"

// Each table row goes through ReadSearchResult, and the test compares its outcome, port, baud and
// optional detail with the expected columns. The value is then written with SearchResultText and
// read again, which must give equal fields. A separate test compares the written text itself, so a
// loss that the fields do not show is still caught. The declaration here lets QtTest carry the
// outcome enum in a data column.
Q_DECLARE_METATYPE(SearchResult::Outcome)

class TestSearchResult : public QObject {
    Q_OBJECT
private slots:
    void read_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SearchResult::Outcome>("outcome");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("detail");  // "-" for none
        using O = SearchResult::Outcome;
        QTest::newRow("found") << "ttyUSB0:115200" << O::Found << "ttyUSB0"
                               << "115200"
                               << "-";
        // The slash belongs to the port: the text splits at the colon into "pts/7" and "19200".
        QTest::newRow("found on a pts") << "pts/7:19200" << O::Found << "pts/7"
                                        << "19200"
                                        << "-";
        QTest::newRow("legacy") << "Legacy only" << O::LegacyOnly << ""
                                << ""
                                << "-";
        QTest::newRow("not run") << "Error" << O::NotRun << ""
                                 << ""
                                 << "-";
        QTest::newRow("nothing anywhere") << "None" << O::NotFound << ""
                                          << ""
                                          << "-";
        // The detail is what follows the colon, with its leading space kept.
        QTest::newRow("nothing on a port") << "None: On Port ttyUSB0" << O::NotFound << ""
                                           << ""
                                           << " On Port ttyUSB0";
        QTest::newRow("nothing on port and rate") << "None: On Port pts/3 At 9600 Baud" << O::NotFound << ""
                                                  << ""
                                                  << " On Port pts/3 At 9600 Baud";
        // Without a colon there is no detail, so "At 9600 Baud" shows up in none of the compared
        // fields.
        QTest::newRow("rate only has no colon") << "None At 9600 Baud" << O::NotFound << ""
                                                << ""
                                                << "-";
        // "None" anywhere wins over the rest, as the window has always read it.
        QTest::newRow("None wins") << "None Legacy only Error" << O::NotFound << ""
                                   << ""
                                   << "-";
        // Both phrases occur in this text, so the row fails if Error is tested first.
        QTest::newRow("Legacy before Error") << "Legacy only Error" << O::LegacyOnly << ""
                                             << ""
                                             << "-";
    }
    // An absent detail is turned into "-" before comparing, which keeps it distinct from a detail
    // that is present but empty.
    void read() {
        QFETCH(QString, text);
        QFETCH(SearchResult::Outcome, outcome);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, detail);
        const SearchResult r = ReadSearchResult(text.toStdString());
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(QString::fromStdString(r.port), port);
        QCOMPARE(QString::fromStdString(r.baud), baud);
        const std::optional<std::string> d = SearchResultDetail(r);
        QCOMPARE(d ? QString::fromStdString(*d) : QStringLiteral("-"), detail);

        // Written back, the value reads the same.
        const SearchResult again = ReadSearchResult(SearchResultText(r));
        // These checks compare the two values, not the two texts, so a change in wording that
        // reads back the same would pass here.
        QCOMPARE(again.outcome, r.outcome);
        QCOMPARE(again.port, r.port);
        QCOMPARE(again.baud, r.baud);
        QCOMPARE(SearchResultDetail(again), SearchResultDetail(r));
    }

    // "None At 9600 Baud" must come back whole although it yields no detail, so a value rebuilt
    // from outcome and detail alone would fail. Some texts hold a second colon or a space in the
    // path, and these must survive too. The first mismatch ends the test, leaving later texts
    // unchecked.
    void engineTextsComeBackUnchanged() {
        for (const char* text : {"ttyUSB0:115200", "Legacy only", "Error", "None", "None: On Port ttyUSB0 At 9600 Baud",
                                 "None At 9600 Baud", "None: On Port /tmp/a b/adapter At 115200 Baud: no such device",
                                 "None: On Port pts/3: in use by another program",
                                 "None At 115200 Baud: permission denied", "None: Device lost during identification"})
            QCOMPARE(QString::fromStdString(SearchResultText(ReadSearchResult(text))), QString::fromLatin1(text));
    }
};

// The guiless main sets up a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestSearchResult)
#include "test_searchresult.moc"
