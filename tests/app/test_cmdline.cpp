// Option matching shared by the three command-line readers.
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/cmdline.h"
#include "device/discovery.h"
#include "update/versionrules.h"

// Checks the reading of the command line at two levels. The table-driven tests call the readers
// directly: Split cuts a row's text into arguments, and the result of GetIntegerArg, GetStringArg,
// InArguments, CommandLineActionsNeeded or CommandLineWarnings is compared with the row's expected
// value. The tests from helpAndVersionExitAtOnce on start the built program as a child process and
// judge its output, exit status or debug log. The two sets of tables belong together: a value that
// a reader refuses, such as the "/x" in "-logdir /x", has its counterpart in the warnings. No
// state is shared between tests, and each child process gets an environment of its own.
Q_DECLARE_METATYPE(CommandLineArgs)

namespace {
// Cuts at blanks and drops empty parts, so "" gives an empty list and "-b 9600" gives two
// arguments. A row therefore cannot express an empty argument or one that holds a blank; tests
// that need those build the argument list by hand. No program name stands in front.
CommandLineArgs Split(const QString& line) {
    CommandLineArgs out;
    for (const QString& s : line.split(' ', Qt::SkipEmptyParts)) out.push_back(s.toStdString());
    return out;
}
// TOV_BIN_DIR must name the folder of the built program. When it is unset the path becomes
// "/tov-device-interface", the child does not start, and the process tests fail at their first
// wait.
QString ProgramPath() { return qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"); }
}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and its partner then runs once per row. QFETCH finds a column by its name and type, so both must
// agree with addColumn.
class TestCmdline : public QObject {
    Q_OBJECT
private slots:
    // The reader answers -1 for an option that is absent, has no value or has an unreadable one,
    // so the rows expecting -1 cover different causes with the same result. Other negative numbers
    // pass through, as -5 does below.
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
        // "-p" begins with a dash, so it is the next option and not the value of "-b"; the 3
        // belongs to "-p".
        QTest::newRow("value is next option") << "-b -p 3"
                                              << "b" << -1;
        // An occurrence without a value does not end the search: the first "-b" is passed over and
        // the second gives 19200. Compare "bad value ends search", where a value is there but
        // cannot be read.
        QTest::newRow("later occurrence supplies value") << "-b -p 3 -b 19200"
                                                         << "b" << 19200;
        QTest::newRow("not a number") << "-b x"
                                      << "b" << -1;
        // The x is taken as the value of the first "-b" and fails as a number, which settles the
        // result; the 9600 after it is not used.
        QTest::newRow("bad value ends search") << "-b x -b 9600"
                                               << "b" << -1;
        QTest::newRow("last without value") << "-p 3 -b"
                                            << "b" << -1;
        // The first "-b" is followed by an option and is passed over; the second is the last
        // argument and has nothing after it, so -1 remains.
        QTest::newRow("last without value ends search") << "-b -b"
                                                        << "b" << -1;
        QTest::newRow("absent") << "-p 3"
                                << "b" << -1;
        QTest::newRow("empty list") << ""
                                    << "b" << -1;
        QTest::newRow("latency max") << "-addlatency 19999"
                                     << "addlatency" << 19999;
        // Only the option name is cut off, which leaves "=100", and that is not a number. An
        // equals sign is no separator here.
        QTest::newRow("latency equals sign") << "-addlatency=100"
                                             << "addlatency" << -1;
        // What is left after the name is "+25"; a leading sign is part of the number.
        QTest::newRow("sign attached") << "-addlatency+25"
                                       << "addlatency" << 25;
        QTest::newRow("negative attached") << "-addlatency-5"
                                           << "addlatency" << -5;
        // 99999999999 does not fit a 32-bit int. It must count as unreadable and not wrap round to
        // some other baud rate.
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
        // The argument begins with a blank and not with "-", so it is taken as a value although a
        // negative number stands in it.
        QCOMPARE(GetIntegerArg({"-b", " -12"}, "b"), -12);
        // The whole argument must be one number; the 12 in front is not accepted on its own.
        QCOMPARE(GetIntegerArg({"-b", "12 3"}, "b"), -1);
        QCOMPARE(GetIntegerArg({"-b", ""}, "b"), -1);
        // One sign is allowed, not two.
        QCOMPARE(GetIntegerArg({"-b", "+-3"}, "b"), -1);
    }

    // An empty expected text covers both an absent option and one without a value; the result
    // alone does not tell the two apart.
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
        // An attached value needs no guess about slashes: everything after "-logdir" is the value,
        // so even a single leading "/" would be kept.
        QTest::newRow("absolute attached") << "-logdir/data/logs"
                                           << "logdir"
                                           << "/data/logs";
        // A detached value that begins with "/" and holds another "/" is a
        // path: no option name holds "/".
        QTest::newRow("absolute detached") << "-logdir /data/logs"
                                           << "logdir"
                                           << "/data/logs";
        QTest::newRow("device path detached") << "-p /dev/ttyUSB0"
                                              << "p"
                                              << "/dev/ttyUSB0";
        QTest::newRow("library path detached") << "-ff /home/me/lib.tov"
                                               << "ff"
                                               << "/home/me/lib.tov";
        // "/x" has the form of a slash option such as "/b", so it is not taken as a value. Written
        // attached, "-logdir/x", it would be; the warnings tell the user so.
        QTest::newRow("one slash is an option") << "-logdir /x"
                                                << "logdir"
                                                << "";
        // The same rule seen from the other side: the second "/" makes the argument a path, so it
        // is not read as "/p" with "dev/ttyUSB0" attached.
        QTest::newRow("a path is no slash option") << "/p/dev/ttyUSB0"
                                                   << "p"
                                                   << "";
        // The value begins with neither "-" nor "/", so the slash inside it has no bearing.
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

    // Two kinds of match are checked. A plain flag must equal the whole argument after its dash or
    // slash, while an option that takes a value also matches when text is attached to its name.
    void inArguments_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("expected");
        QTest::newRow("flag exact") << "-l"
                                    << "l" << true;
        QTest::newRow("flag slash") << "/recovery"
                                    << "recovery" << true;
        // If flags matched by their beginning, "-logdir" would also switch on "-l".
        QTest::newRow("flag not inside logdir") << "-logdir x"
                                                << "l" << false;
        QTest::newRow("flag not inside logfile") << "-logfile"
                                                 << "l" << false;
        QTest::newRow("flag with suffix") << "-vx"
                                          << "v" << false;
        QTest::newRow("valued option prefix") << "-logfilex.txt"
                                              << "logfile" << true;
        // Without a leading dash or slash the "v" is just the value of "-p".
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

    // Options that ask for work to be done count, here -ff, -v, -l and -sb; those that only set up
    // the port, the rate or the logs do not.
    void actionsNeeded_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ff") << "-ff lib.tov" << true;
        QTest::newRow("v") << "-v" << true;
        QTest::newRow("l") << "/l" << true;
        QTest::newRow("sb") << "-sb 19200" << true;
        // Both names begin with "l", so this row also guards against taking them for the action
        // "-l".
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
        // A lone dash or slash leaves an empty name, which must not match "b" or read past the end
        // of the text.
        QCOMPARE(GetIntegerArg({"-"}, "b"), -1);
        QVERIFY(!InArguments({"-", "/"}, "b"));
    }

    // The whole list is compared, so a row fixes the number and the order of the warnings as well
    // as their text. An empty list means that the line must pass without a word.
    void warnings_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");  // each warning, after "warning: "
        // "-logfile" has no value here and still draws no warning, unlike "-logdir" further down.
        // The line also mixes attached, detached and slash forms.
        QTest::newRow("good options") << "-p 3 -b9600 /addlatency 200 -logdir logs -logfile -debugfile d.txt -v -sb 1"
                                      << QStringList{};
        QTest::newRow("detached paths") << "-p /dev/ttyUSB0 -logdir /data/logs -ff /home/me/lib.tov /b 19200"
                                        << QStringList{};
        // Attached to its option, a value with a single slash is accepted; the detached form of
        // the same values is warned of below.
        QTest::newRow("attached absolute path") << "-p/dev/pts/3 -logdir/x -comfile/x" << QStringList{};
        QTest::newRow("unknown option") << "-zz /q -noautodetectx"
                                        << QStringList{"-zz: unknown option (see --help)",
                                                       "/q: unknown option (see --help)",
                                                       "-noautodetectx: unknown option (see --help)"};
        // Each occurrence is checked by itself and reported in command-line order: "-addlatency"
        // appears twice, and its second warning comes after the one for "-sb0". The values 999999
        // and 0 lie on either side of the allowed 1 to 19999.
        QTest::newRow("value that does not parse")
            << "-b abc -addlatency 999999 -sb0 -addlatency 0"
            << QStringList{"-b abc: \"abc\" is not a whole number; it is ignored and the usual rates are tried",
                           "-addlatency 999999: \"999999\" is not a whole number from 1 to 19999",
                           "-sb0: \"0\" is not a whole number above 0",
                           "-addlatency 0: \"0\" is not a whole number from 1 to 19999"};
        // One warning per pair: "/x" is reported as the misplaced value of "-logdir" and not a
        // second time as an unknown option.
        QTest::newRow("detached value beginning with one slash")
            << "-logdir /x -comfile /y"
            << QStringList{
                   "-logdir /x: a value that begins with \"/\" must be attached (-logdir/x); -logdir has no value",
                   "-comfile /y: a value that begins with \"/\" must be attached (-comfile/y); -comfile has no value"};
        QTest::newRow("missing value") << "-b -p 3 -comfile"
                                       << QStringList{"-b: needs a value", "-comfile: needs a value"};
        // For some options the warning goes on to say what the missing value leads to, so the text
        // differs from one option to another.
        QTest::newRow("missing value: what it means") << "-logdir -p"
                                                      << QStringList{
                                                             "-logdir: needs a value; the log files go to the "
                                                             "current folder",
                                                             "-p: needs a value; no port is searched"};
        // 4800 is a whole number but not in the adapter's table; 9600 and 230400, the two ends of
        // that table, pass without a warning.
        QTest::newRow("baud rate outside the adapter's") << "-b 4800 -b9600 -b 230400"
                                                         << QStringList{
                                                                "-b 4800: \"4800\" is not a baud rate of the "
                                                                "adapter (230400, 115200, 57600, 38400, 19200, "
                                                                "9600); it is ignored and the usual rates are "
                                                                "tried"};
        // Of the four occurrences the first two are good: an IPv4 address detached and a bracketed
        // IPv6 address attached. A host name is refused even with a port, and the last occurrence
        // has no value.
        QTest::newRow("FreeD receiver") << "-freed 127.0.0.1:40000 -freed[::1]:1 -freed host:1 -freed"
                                        << QStringList{
                                               "-freed host:1: \"host:1\" is not an address and port "
                                               "(192.168.1.20:40000, [::1]:40000); no FreeD packets are sent",
                                               "-freed: needs a value; no FreeD packets are sent"};
        // "/noautodetect" is a known option, so "-logdir" counts as having no value. An unknown
        // "/x" in the same place gets the advice to attach it instead.
        QTest::newRow("a slash option after an option is an option") << "-logdir /noautodetect"
                                                                     << QStringList{
                                                                            "-logdir: needs a value; the log files go "
                                                                            "to the current folder"};
    }
    void warnings() {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const std::string& w : CommandLineWarnings(Split(line))) {
            // With start position 0, rfind can match only at the very beginning, which makes this
            // a prefix test. The prefix is nine characters long, and the next line cuts off
            // exactly those.
            QVERIFY2(w.rfind("warning: ", 0) == 0, w.c_str());
            got << QString::fromStdString(w.substr(9));
        }
        QCOMPARE(got, expected);
    }

    // An empty value is what an unset shell variable gives ("-p $PORT"): it
    // warns, except for the log names, whose empty value means the default.
    void emptyValuesWarn() {
        // Takes the arguments as a list because Split would drop the empty ones. The "warning: "
        // prefix stays on, so the expected texts below carry it.
        const auto warnings = [](const CommandLineArgs& args) {
            QStringList out;
            for (const std::string& w : CommandLineWarnings(args)) out << QString::fromStdString(w);
            return out;
        };
        QCOMPARE(warnings({"-p", ""}), QStringList{"warning: -p \"\": the value is empty; no port is searched"});
        QCOMPARE(warnings({"-comfile", "", "-b", ""}),
                 (QStringList{"warning: -comfile \"\": the value is empty", "warning: -b \"\": the value is empty"}));
        QCOMPARE(warnings({"-logfile", "", "-debugfile", ""}), QStringList{});
    }

    // "-b" is checked against the rates a search can try.
    void baudTableIsTheSearchRates() {
        // Comparing vectors checks order as well as content, so a rate added to or moved in one
        // table must be changed in the other in the same way.
        const std::vector<int> rates(kAdapterBaudRates.begin(), kAdapterBaudRates.end());
        QCOMPARE(rates, discovery::ExtendedBaudRates());
    }

    // The output column must be a complete line of what the program prints, blanks included,
    // because the test looks it up as an element of the list of lines.
    void helpAndVersionExitAtOnce_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("output");  // a line of the output
        QTest::newRow("-h") << "-h"
                            << "  -addlatency MS     add MS (1-19999) to every wait for the adapter";
        QTest::newRow("--help") << "--help"
                                << "  -p N|NAME          search only port number N, or the device NAME "
                                   "(ttyUSB0, pts/3, /dev/x)";
        // The text of the About box: three parts, never the build's fourth.
        QTest::newRow("--version") << "--version"
                                   << "tov-device-interface " + QString::fromStdString(GetApplicationVersion());
    }
    void helpAndVersionExitAtOnce() {
        QFETCH(QString, argument);
        QFETCH(QString, output);
        QProcess p;
        // No display at all: the answer must not need one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), {argument, QStringLiteral("-noautodetect")});
        // False when the program could not be started or is still running after ten seconds, so a
        // program that goes on to open its window fails here.
        QVERIFY(p.waitForFinished(10000));
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(output), qPrintable(lines.join('\n')));
        // The usage text is expected for "-h" and "--help" alone.
        if (argument != QLatin1String("--version")) {
            // One line per option, each beginning with the option itself.
            for (const char* option : {"-p", "-b", "-noautodetect", "-recovery", "-addlatency", "-logdir", "-logfile",
                                       "-debugfile", "-ddebug", "-comfile", "-distance", "-ff", "-v", "-l", "-sb"})
                QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^  %1( |$)").arg(option))).size(), 1);
        }
    }

    // A file option whose file cannot be read says so through the program's
    // own warning or status window, never through a message of the toolkit.
    // The batch runs after the focus-scale file is read: once it has said
    // that it cannot read its file, start-up's output is complete.
    void unreadableFilesGiveNoToolkitMessage_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("batchLine");  // in the debug log
        // "-distance" is followed by an option and "-comfile" is last, so neither has a value. The
        // empty path is what leaves the blank before the colon in the expected line.
        QTest::newRow("without a file") << QStringList{"-distance", "-comfile"}
                                        << "Cannot read the command file : no file was given";
        // The text stops after the colon, so the reason that follows is not part of the match.
        // Both paths hold more than one slash and may therefore be given detached.
        QTest::newRow("with a missing file")
            << QStringList{"-distance", "/nonexistent/stops.txt", "-comfile", "/nonexistent/batch.txt"}
            << "Cannot read the command file /nonexistent/batch.txt: ";
    }
    void unreadableFilesGiveNoToolkitMessage() {
        QFETCH(QStringList, options);
        QFETCH(QString, batchLine);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform lets the window be created without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QTemporaryDir dir;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        // Qt prints a message of its own when XDG_RUNTIME_DIR is unset, and the check of standard
        // error below would reject that line.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        p.setProcessEnvironment(env);
        // The row's options come last so that "-comfile" can be the final argument and have no
        // value. The debug file is named without a folder and is expected inside the one given by
        // "-logdir".
        p.start(ProgramPath(), QStringList{QStringLiteral("-noautodetect"), QStringLiteral("-logdir"), dir.path(),
                                           QStringLiteral("-debugfile"), QStringLiteral("debug.txt")} +
                                   options);
        QVERIFY(p.waitForStarted(5000));
        // Opens the file anew on each call, so it sees what the program has written since. While
        // the file does not exist yet it gives an empty text, and the wait simply goes on.
        const auto debugLog = [&dir] {
            QFile f(dir.filePath(QStringLiteral("debug.txt")));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(debugLog().contains(batchLine), 20000);
        // On Unix this sends SIGTERM. The exit code 0 expected below means that the program must
        // answer it with an orderly shut-down.
        p.terminate();
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Empty parts are skipped because the text ends in a newline, and the empty piece after it
        // would fail the check. Lines beginning with "This plugin" come from Qt's offscreen
        // platform and have nothing to do with the files.
        for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(QLatin1String("warning: ")) || line.startsWith(QLatin1String("This plugin")),
                     qPrintable(err));
    }

    void warningsGoToStandardErrorAndTheProgramRuns() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QTemporaryDir config;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), {QStringLiteral("-noautodetect"), QStringLiteral("-b"), QStringLiteral("abc"),
                                QStringLiteral("-zz"), QStringLiteral("-logdir"), QStringLiteral("/x")});
        QVERIFY(p.waitForStarted(5000));
        QByteArray err;
        // The condition is evaluated again on each try, and each time it adds the output that has
        // arrived since. Warnings come in command-line order and "-logdir /x" is last, so once it
        // is seen the two before it are in err as well.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("warning: -logdir /x"), 10000);
        QVERIFY(
            err.contains("warning: -b abc: \"abc\" is not a whole number; it is ignored and the usual rates are "
                         "tried\n"));
        QVERIFY(err.contains("warning: -zz: unknown option (see --help)\n"));
        // Warnings alone must not end the program: it has to be still running before it is told to
        // stop.
        QVERIFY(p.state() == QProcess::Running);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }

    // The window without a display to show it on: one line that says what
    // to do instead and exit status 1, not the toolkit's abort. Both with no
    // display named at all and with one named that is not there.
    void windowWithoutADisplaySaysSo_data() {
        QTest::addColumn<QString>("display");  // empty: no DISPLAY at all
        QTest::newRow("no display named") << QString();
        QTest::newRow("a display that is not there") << QStringLiteral(":7777.3");
    }
    void windowWithoutADisplaySaysSo() {
        QFETCH(QString, display);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The platform setting of the test run would let the program start without a display, and
        // the other three could lead Qt to a real one.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(QLatin1String(name));
        // Must follow the loop above, which would remove the value again.
        if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
        QTemporaryDir config;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), {QStringLiteral("-noautodetect")});
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // An abort in the toolkit would show as a crash exit, so this separates the program's own
        // exit from it.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        // Only the end is compared, as Qt may print lines of its own before it.
        QVERIFY2(err.endsWith(QLatin1String("no display: run with -headless to use it without a window\n")),
                 qPrintable(err));
        // "Reinstalling" is a word from the message with which Qt aborts when no platform plugin
        // can be loaded.
        QVERIFY2(!err.contains(QLatin1String("Reinstalling")), qPrintable(err));
    }
};

// A QCoreApplication is enough to run the child processes, so the test program itself needs no
// display.
QTEST_GUILESS_MAIN(TestCmdline)
#include "test_cmdline.moc"
