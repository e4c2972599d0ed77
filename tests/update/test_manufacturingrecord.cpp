// The manufacturing log's record: its labelled fields in order, and the
// file's tabs wherever the record has commas.
#include "update/manufacturingrecord.h"

#include <QtTest>

// Each row gives the record's values with both expected forms: the text with commas and the log
// line with tabs.
class TestManufacturingRecord : public QObject {
    Q_OBJECT
private slots:
    void record_data();
    void record();
};

void TestManufacturingRecord::record_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("refused");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logLine");
    // The arguments are joined without any separator, so "-ff", "lib.tov", "-sb" and "9600" become
    // "-fflib.tov-sb9600".
    QTest::newRow("upload")
        << "20417" << 0 << 0 << QStringList{"-ff", "lib.tov", "-sb", "9600"}
        << "Time: 1/4/2027 3:05:09 PM,Serial #: 20417,Port:ttyUSB0,XModem Error Code: 0,XModem Error Count: "
           "0,Command Line: -fflib.tov-sb9600"
        << "Time: 1/4/2027 3:05:09 PM\tSerial #: 20417\tPort:ttyUSB0\tXModem Error Code: 0\tXModem Error Count: "
           "0\tCommand Line: -fflib.tov-sb9600";
    // An empty serial number keeps its label and its comma, so the number of fields stays the
    // same. The negative code is written with its sign.
    QTest::newRow("failed upload, no serial number")
        << "" << -4 << 27 << QStringList{"-ff", "x.bin"}
        << "Time: 1/4/2027 3:05:09 PM,Serial #: ,Port:ttyUSB0,XModem Error Code: -4,XModem Error Count: 27,Command "
           "Line: -ffx.bin"
        << "Time: 1/4/2027 3:05:09 PM\tSerial #: \tPort:ttyUSB0\tXModem Error Code: -4\tXModem Error Count: "
           "27\tCommand Line: -ffx.bin";
    // Commas inside the values become tabs in the file as well.
    QTest::newRow("commas in values")
        << "A,1" << 0 << 1 << QStringList{"-ff", "a,b.tov"}
        << "Time: 1/4/2027 3:05:09 PM,Serial #: A,1,Port:ttyUSB0,XModem Error Code: 0,XModem Error Count: 1,Command "
           "Line: -ffa,b.tov"
        << "Time: 1/4/2027 3:05:09 PM\tSerial #: A\t1\tPort:ttyUSB0\tXModem Error Code: 0\tXModem Error Count: "
           "1\tCommand Line: -ffa\tb.tov";
}

void TestManufacturingRecord::record() {
    QFETCH(QString, serial);
    QFETCH(int, code);
    QFETCH(int, refused);
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    QFETCH(QString, logLine);
    ManufacturingRecord r;
    // A fixed time keeps the expected texts constant. 15:05:09 on 4 January is written as
    // "1/4/2027 3:05:09 PM": month first, a twelve-hour clock, and no leading zero for month, day
    // or hour.
    r.time = QDateTime(QDate(2027, 1, 4), QTime(15, 5, 9));
    r.serialNumber = serial.toStdString();
    r.port = "ttyUSB0";
    r.uploadCode = code;
    r.refusedBlocks = refused;
    for (const QString& a : args) r.arguments.push_back(a.toStdString());
    const std::string built = ManufacturingRecordText(r);
    QCOMPARE(QString::fromStdString(built), text);
    // The log line is made from the text just built, not from the record, which is why commas
    // inside values can no longer be told from separators.
    QCOMPARE(QString::fromStdString(ManufacturingLogLine(built)), logLine);
}

// No application object is created, as nothing tested here needs an event loop.
QTEST_APPLESS_MAIN(TestManufacturingRecord)
#include "test_manufacturingrecord.moc"
