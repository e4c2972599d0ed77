// Option matching shared by the three command-line readers.
#include <QtTest>

#include "app/cmdline.h"

Q_DECLARE_METATYPE(CommandLineArgs)

namespace {
CommandLineArgs Split(const QString& line) {
    CommandLineArgs out;
    for (const QString& s : line.split(' ', Qt::SkipEmptyParts)) out.push_back(s.toStdString());
    return out;
}
}  // namespace

class TestCmdline : public QObject {
    Q_OBJECT
private slots:
    void integerArg_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("expected");
        QTest::newRow("attached") << "-b9600"
                                  << "b" << 9600;
        QTest::newRow("detached") << "-b 9600"
                                  << "b" << 9600;
        QTest::newRow("slash") << "/b 9600"
                               << "b" << 9600;
        QTest::newRow("slash attached") << "/b9600"
                                        << "b" << 9600;
        QTest::newRow("value is next option") << "-b -p 3"
                                              << "b" << -1;
        QTest::newRow("later occurrence supplies value") << "-b -p 3 -b 19200"
                                                         << "b" << 19200;
        QTest::newRow("not a number") << "-b x"
                                      << "b" << -1;
        QTest::newRow("bad value ends search") << "-b x -b 9600"
                                               << "b" << -1;
        QTest::newRow("last without value") << "-p 3 -b"
                                            << "b" << -1;
        QTest::newRow("last without value ends search") << "-b -b"
                                                        << "b" << -1;
        QTest::newRow("absent") << "-p 3"
                                << "b" << -1;
        QTest::newRow("empty list") << ""
                                    << "b" << -1;
        QTest::newRow("latency max") << "-addlatency 19999"
                                     << "addlatency" << 19999;
        QTest::newRow("latency equals sign") << "-addlatency=100"
                                             << "addlatency" << -1;
        QTest::newRow("sign attached") << "-addlatency+25"
                                       << "addlatency" << 25;
        QTest::newRow("negative attached") << "-addlatency-5"
                                           << "addlatency" << -5;
        QTest::newRow("overflow") << "-b99999999999"
                                  << "b" << -1;
        QTest::newRow("case sensitive") << "-B 9600"
                                        << "b" << -1;
        QTest::newRow("first matching decides") << "-p 3 -p 4"
                                                << "p" << 3;
    }
    void integerArg() {
        QFETCH(QString, line);
        QFETCH(QString, option);
        QFETCH(int, expected);
        QCOMPARE(GetIntegerArg(Split(line), option.toStdString()), expected);
    }

    void integerArgBlanks() {
        // Blanks around the number are allowed; they can only reach the
        // reader inside one argument.
        QCOMPARE(GetIntegerArg({"-b", " 9600 "}, "b"), 9600);
        QCOMPARE(GetIntegerArg({"-b", " -12"}, "b"), -12);
        QCOMPARE(GetIntegerArg({"-b", "12 3"}, "b"), -1);
        QCOMPARE(GetIntegerArg({"-b", ""}, "b"), -1);
        QCOMPARE(GetIntegerArg({"-b", "+-3"}, "b"), -1);
    }

    void stringArg_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("logfile then flag") << "-logfile -ddebug"
                                           << "logfile"
                                           << "";
        QTest::newRow("attached name") << "-logfilex.txt"
                                       << "logfile"
                                       << "x.txt";
        QTest::newRow("subfolder") << "-logfile sub/run1.txt"
                                   << "logfile"
                                   << "sub/run1.txt";
        QTest::newRow("logdir last") << "-debugfile d.txt -logdir"
                                     << "logdir"
                                     << "";
        QTest::newRow("absolute attached") << "-logdir/data/logs"
                                           << "logdir"
                                           << "/data/logs";
        QTest::newRow("absolute detached") << "-logdir /data/logs"
                                           << "logdir"
                                           << "";
        QTest::newRow("device name") << "-p pts/3"
                                     << "p"
                                     << "pts/3";
        QTest::newRow("device attached absolute") << "-p/dev/pts/3"
                                                  << "p"
                                                  << "/dev/pts/3";
        QTest::newRow("absent") << "-b 9600"
                                << "debugfile"
                                << "";
    }
    void stringArg() {
        QFETCH(QString, line);
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(GetStringArg(Split(line), option.toStdString())), expected);
    }

    void inArguments_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("expected");
        QTest::newRow("flag exact") << "-l"
                                    << "l" << true;
        QTest::newRow("flag slash") << "/recovery"
                                    << "recovery" << true;
        QTest::newRow("flag not inside logdir") << "-logdir x"
                                                << "l" << false;
        QTest::newRow("flag not inside logfile") << "-logfile"
                                                 << "l" << false;
        QTest::newRow("flag with suffix") << "-vx"
                                          << "v" << false;
        QTest::newRow("valued option prefix") << "-logfilex.txt"
                                              << "logfile" << true;
        QTest::newRow("value is not an option") << "-p v"
                                                << "v" << false;
        QTest::newRow("noautodetect") << "-noautodetect"
                                      << "noautodetect" << true;
        QTest::newRow("case") << "-Recovery"
                              << "recovery" << false;
        QTest::newRow("empty") << ""
                               << "b" << false;
    }
    void inArguments() {
        QFETCH(QString, line);
        QFETCH(QString, option);
        QFETCH(bool, expected);
        QCOMPARE(InArguments(Split(line), option.toStdString()), expected);
    }

    void actionsNeeded_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ff") << "-ff lib.tov" << true;
        QTest::newRow("v") << "-v" << true;
        QTest::newRow("l") << "/l" << true;
        QTest::newRow("sb") << "-sb 19200" << true;
        QTest::newRow("log options only") << "-logdir d -logfile f.txt" << false;
        QTest::newRow("none") << "-p 3 -b 9600" << false;
    }
    void actionsNeeded() {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(CommandLineActionsNeeded(Split(line)), expected);
    }

    void emptyArguments() {
        // An empty argument is neither an option nor a crash; as a value it
        // is an empty text and not a number.
        CommandLineArgs args{"", "-logdir", "", "-b", ""};
        QCOMPARE(GetStringArg(args, "logdir"), std::string());
        QCOMPARE(GetIntegerArg(args, "b"), -1);
        QCOMPARE(GetIntegerArg({"-"}, "b"), -1);
        QVERIFY(!InArguments({"-", "/"}, "b"));
    }
};

QTEST_GUILESS_MAIN(TestCmdline)
#include "test_cmdline.moc"
