// Rules behind the main window's device connection: device error answers,
// the library name and letter version, the aperture speed sent to the
// library, search results and the feature decisions for an identified unit.
#include <QtTest>

#include "lens/connectionrules.h"

using namespace TOVLensController;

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
    void portBaud_data();
    void portBaud();
};

void TestConnectionRules::errorCode_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("plain error") << "ERR25" << 25;
    QTest::newRow("no error") << "OK" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("bare ERR") << "ERR" << -1;
    QTest::newRow("blanks around") << "ERR  17 " << 17;
    QTest::newRow("line end kept") << "ERR6\r" << 6;
    QTest::newRow("text before ERR") << "lv:ERR17" << 17;
    QTest::newRow("first ERR decides") << "ERR3 ERR4" << -1;
    QTest::newRow("trailing text") << "ERR12x" << -1;
    QTest::newRow("signed") << "ERR-2" << -2;
    QTest::newRow("overflow") << "ERR99999999999" << -1;
    QTest::newRow("lower case is not an error") << "err5" << 0;
}

void TestConnectionRules::errorCode()
{
    QFETCH(QString, answer);
    QFETCH(int, code);
    QCOMPARE(GetErrorCode(answer.toStdString()), code);
}

void TestConnectionRules::libraryNameAndLetters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letters");
    QTest::newRow("letter y") << "Canon LC-540 Library v19y" << "Canon LC-540 Library" << "y";
    QTest::newRow("digits only") << "Canon LC-540 Library v18" << "Canon LC-540 Library" << "";
    QTest::newRow("dotted keeps the dot") << "Canon LC-540 Library v2.13b" << "Canon LC-540 Library"
                                          << ".13b";
    QTest::newRow("letters inside stay") << "Lib v1a2" << "Lib" << "a";
    QTest::newRow("single word") << "v20" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("trailing blank") << "Canon Library " << "Canon Library" << "";
    QTest::newRow("double blank keeps empty word") << "A  B v3x" << "A  B" << "x";
}

void TestConnectionRules::libraryNameAndLetters()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, letters);
    QCOMPARE(QString::fromStdString(LibraryBaseName(text.toStdString())), name);
    QCOMPARE(QString::fromStdString(LibraryLetterVersion(text.toStdString())), letters);
}

void TestConnectionRules::apertureSpeed_data()
{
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

void TestConnectionRules::apertureSpeed()
{
    QFETCH(int, setting);
    QFETCH(int, sent);
    QCOMPARE(LibraryApertureSpeed(setting), sent);
}

void TestConnectionRules::searchResult_data()
{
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
}

void TestConnectionRules::searchResult()
{
    QFETCH(QString, result);
    QFETCH(int, outcome);
    QFETCH(QString, notFoundText);
    QCOMPARE(int(ClassifySearchResult(result.toStdString())), outcome);
    QCOMPARE(QString::fromStdString(NoDeviceFoundText(result.toStdString())), notFoundText);
}

void TestConnectionRules::portBaud_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("title");
    QTest::newRow("usb") << "ttyUSB0:115200" << "ttyUSB0" << "115200"
                         << "TOV Device Interface - ttyUSB0, 115200 Baud";
    QTest::newRow("pts path") << "pts/7:19200" << "pts/7" << "19200"
                              << "TOV Device Interface - pts/7, 19200 Baud";
    QTest::newRow("first colon splits") << "a:b:c" << "a" << "b:c" << "TOV Device Interface - a, b:c Baud";
    QTest::newRow("no colon") << "ttyS0" << "ttyS0" << "" << "TOV Device Interface - ttyS0,  Baud";
}

void TestConnectionRules::portBaud()
{
    QFETCH(QString, text);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, title);
    const std::string p = PortFromPortBaud(text.toStdString());
    const std::string b = BaudFromPortBaud(text.toStdString());
    QCOMPARE(QString::fromStdString(p), port);
    QCOMPARE(QString::fromStdString(b), baud);
    QCOMPARE(QString::fromStdString(FoundDeviceTitle(p, b)), title);
    QCOMPARE(int(ClassifySearchResult(text.toStdString())), int(SearchOutcome::Found));
}

QTEST_GUILESS_MAIN(TestConnectionRules)
#include "test_connectionrules.moc"
