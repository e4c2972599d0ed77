// The run without a window's "no device" line: where it looked, at which
// rates, and why, from the search's value alone.
#include <QtTest>

#include "core/headlesslines.h"

using TOVLensController::NoDeviceLine;

// Checks the text NoDeviceLine builds from a failed search. noDeviceLine_data supplies a port, a
// rate, a reason and the whole expected line; Qt Test runs noDeviceLine once per row, which fills
// a SearchResult and compares the complete string, so a change in wording or punctuation fails a
// row.
class TestHeadlessLines : public QObject {
    Q_OBJECT
private slots:
    void noDeviceLine_data() {
        QTest::addColumn<QString>("port");  // the port the search was given, "" for every listed port
        QTest::addColumn<int>("baud");      // the one rate it tried, -1 for the rates below
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        const QString p = QStringLiteral("/tmp/x/link");
        QTest::newRow("silent port") << p << -1 << QString()
                                     << "no device: nothing answered on /tmp/x/link at 115200, 19200 baud";
        // A given rate replaces the list: 9600 is not among the rates passed in, yet it is the
        // only one named.
        QTest::newRow("silent port at one rate")
            << p << 9600 << QString() << "no device: nothing answered on /tmp/x/link at 9600 baud";
        QTest::newRow("every port silent")
            << QString() << -1 << QString() << "no device: nothing answered on any serial port at 115200, 19200 baud";
        // With a reason, "nothing answered on" gives way to port and rate, a colon and the reason.
        QTest::newRow("missing port") << p << 115200 << "no such device"
                                      << "no device: /tmp/x/link at 115200 baud: no such device";
        QTest::newRow("lost while identified") << p << 19200 << "Device lost during identification"
                                               << "no device: /tmp/x/link at 19200 baud: Device lost during "
                                                  "identification";
        // An empty port with a reason leaves out port and rates altogether; without a reason it
        // reads "any serial port", as in the row above.
        QTest::newRow("no port given") << QString() << -1 << "no port was given"
                                       << "no device: no port was given";
        // Here the line goes on past the reason, adding the command to run after a semicolon.
        QTest::newRow("permission refused")
            << p << -1 << QString::fromUtf8("permission denied \u2014 add yourself to the dialout group")
            << QString::fromUtf8(
                   "no device: /tmp/x/link at 115200, 19200 baud: permission denied \u2014 add yourself to the "
                   "dialout group; run  sudo usermod -aG dialout $USER  and log in again");
    }
    void noDeviceLine() {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(QString, reason);
        QFETCH(QString, line);
        SearchResult r;
        r.outcome = SearchResult::Outcome::NotFound;
        r.givenPort = port.toStdString();
        r.givenBaud = baud;
        r.reason = reason.toStdString();
        // The list holds the rates named when givenBaud is -1, in this order.
        QCOMPARE(QString::fromStdString(NoDeviceLine(r, {115200, 19200})), line);
    }
};

QTEST_GUILESS_MAIN(TestHeadlessLines)
#include "test_headlesslines.moc"
