// What the simulated adapter answers, command by command, in each of its
// modes, seen through its pty as any client of the protocol sees it.
#include <QtTest>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

namespace {

// One exchange with the adapter. The lines in `answer` are compared exactly and in order.
struct Step {
    QByteArray command;
    QStringList answer;  // empty: nothing may come
};

// One step per line: "<command> => <line>|<line>..."; "\r" in the command
// stands for a carriage return.
QList<Step> ParseScript(const QString& script) {
    // For example "\\rvs => s:C2v18" gives the command CR "vs" with one answer line, and "sn 1 =>"
    // gives the command "sn 1" with an empty list, which answers() checks as silence.
    QList<Step> steps;
    for (const QString& raw : script.split('\n', Qt::SkipEmptyParts)) {
        // The blank after the arrow is not part of the search, so that a line ending in "=>" is
        // found as well.
        const int arrow = raw.indexOf(" =>");
        // A line without an arrow, or with nothing before it, is a mistake in the table and not a
        // case to test.
        Q_ASSERT(arrow > 0);
        Step s;
        // Trim first, replace second: while "\\r" is still two visible characters it survives
        // trimmed(), whereas a real carriage return at the front would be stripped as white space.
        s.command = raw.left(arrow).trimmed().toLatin1().replace("\\r", "\r");
        const QString answer = raw.mid(arrow + 3).trimmed();
        // Splitting an empty string gives a list with one empty string, not an empty list. Without
        // this check a silent step would turn into one that waits for an empty line.
        if (!answer.isEmpty()) s.answer = answer.split('|');
        steps << s;
    }
    return steps;
}

}  // namespace

class TestSimAnswers : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

void TestSimAnswers::answers_data() {
    // `args` go to the simulator's command line. The steps of a `script` run in order against one
    // simulator, so modes and routes set by one step hold for those after it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("script");

    // The defaults that other rows build on: platform code C2, library v18, bootloader 45, serial
    // number 20417. "bl" is refused while the library runs, with the same ERR1 as an unknown word.
    QTest::newRow("library v18: identification") << QStringList{}
                                                 << QString(
                                                        "\\rrouteesc,0 => OK\n"
                                                        "\\rrm 0,1 => OK\n"
                                                        "\\rtu0 => OK\n"
                                                        "\\rvs => s:C2v18\n"
                                                        "\\r\\rlv 1 => Canon LC-540 Library v18\n"
                                                        "bv => 45\n"
                                                        "hv => 4.2\n"
                                                        "sn 1 => 20417\n"
                                                        "sn 2 => ERR8\n"
                                                        "qp => 1\n"
                                                        "\\rbl => ERR1\n"
                                                        "nonsense => ERR1\n");

    // The second "ex" shows that asking for the bootloader while in it does no harm. There "lv 1"
    // and "lp" get ERR17 while "bv" and "rm" still work. "bl" answers with two lines, and the last
    // two steps prove that the library is running again.
    QTest::newRow("library to bootloader and back") << QStringList{}
                                                    << QString(
                                                           "\\rex => In bootloader\n"
                                                           "\\rex => In bootloader\n"
                                                           "\\rvs => s:BEv45\n"
                                                           "bv => 45\n"
                                                           "\\r\\rlv 1 => ERR17\n"
                                                           "lp => ERR17\n"
                                                           "\\rrm 0,1 => OK\n"
                                                           "\\rbl => r!|Canon LC-540 Library v18\n"
                                                           "\\rvs => s:C2v18\n"
                                                           "lp => 1\n");

    // "bv" is unknown to this library although v18 answers it. The bootloader's version can still
    // be read by entering the bootloader and sending "vs".
    QTest::newRow("library v17 has no bv") << QStringList{"--library-version", "17"}
                                           << QString(
                                                  "\\rvs => s:C2v17\n"
                                                  "bv => ERR1\n"
                                                  "\\rex => In bootloader\n"
                                                  "\\rvs => s:BEv45\n");

    // The same library shows as v113 in the short answer to "vs" and as v2.13 in its full name.
    // "fupdate" is refused with ERR8 in both modes with the arguments given here.
    QTest::newRow("new platform, dotted library") << QStringList{"--platform", "new"}
                                                  << QString(
                                                         "\\rvs => s:B1v113\n"
                                                         "fupdate 0 128 => ERR8\n"
                                                         "\\r\\rlv 1 => Canon LC-540 Library v2.13\n"
                                                         "bv => 52\n"
                                                         "hv => 5.1\n"
                                                         "\\rex => In bootloader\n"
                                                         "\\rvs => s:BEv52\n"
                                                         "xm20417 => ERR17\n"
                                                         "fupdate 0 => ERR8\n");

    // Each option shows up in the answer it belongs to. The short form of the version keeps the
    // number and drops the letter: "v19y" in the name becomes "s:CBv19".
    QTest::newRow("chosen identity") << QStringList{"--library",
                                                    "Canon LC-540 Library v19y",
                                                    "--platform-code",
                                                    "CB",
                                                    "--serial",
                                                    "777",
                                                    "--hw-version",
                                                    "HW7",
                                                    "--bootloader-version",
                                                    "48"}
                                     << QString(
                                            "\\rvs => s:CBv19\n"
                                            "\\r\\rlv 1 => Canon LC-540 Library v19y\n"
                                            "bv => 48\n"
                                            "hv => HW7\n"
                                            "sn 1 => 777\n");

    // Serial number and hardware version are text and need not be numbers. The last step sends
    // "xm" with the default serial number, which this adapter does not have, and gets ERR8.
    QTest::newRow("alphanumeric identity") << QStringList{"--serial", "A0042", "--hw-version", "4.2b"}
                                           << QString(
                                                  "hv => 4.2b\n"
                                                  "sn 1 => A0042\n"
                                                  "\\rex => In bootloader\n"
                                                  "xm20417 => ERR8\n");

    // The first focal length in the status agrees with the lower end that "dz" gives for the same
    // lens, 24mm.
    QTest::newRow("status in the report's form") << QStringList{"--ls-report-form", "--lens", "zoom"}
                                                 << QString(
                                                        "ls => @:24mm,f40,20,f220\n"
                                                        "dz => 24mm,105mm\n");

    // Without a library the adapter starts in its bootloader with no option asking for it. The
    // second "vs" checks that the failed "bl" left it there.
    QTest::newRow("no library installed") << QStringList{"--no-library"}
                                          << QString(
                                                 "\\rvs => s:BEv45\n"
                                                 "\\rbl => No library found\n"
                                                 "\\rvs => s:BEv45\n");

    // A library that is present but invalid is told apart from a missing one: "bl" gives ERR17
    // instead of "No library found". "lv 1" then gets ERR17, as in the bootloader of a sound
    // adapter.
    QTest::newRow("invalid library") << QStringList{"--bad-library"}
                                     << QString(
                                            "\\rbl => ERR17\n"
                                            "\\r\\rlv 1 => ERR17\n");

    // Here a good library is installed, so "bl" leads out of the bootloader, unlike in the two
    // rows before.
    QTest::newRow("starts in bootloader") << QStringList{"--bootloader"}
                                          << QString(
                                                 "\\rvs => s:BEv45\n"
                                                 "\\rbl => r!|Canon LC-540 Library v18\n");

    // Both commands, whatever they ask, get the same banner with the adapter's name and version.
    QTest::newRow("legacy adapter") << QStringList{"--legacy"}
                                    << QString(
                                           "\\rrouteesc,0 => LC-540 Lens Adapter V3.20\n"
                                           "\\rvs => LC-540 Lens Adapter V3.20\n");

    // Verbose mode prompts with ">" after each answer, so the next answer
    // line starts with it.
    QTest::newRow("response modes") << QStringList{}
                                    << QString(
                                           "\\rrm 1,0 => OK\n"
                                           "\\rvs => >s:C2v18\n"
                                           "\\rrm 0,1 => >OK\n"
                                           "rm 2,1 => ERR8\n"
                                           "\\rrm => ERR8\n");

    // While the library runs, "br" is refused with and without a rate. The "vs" at the end arrives
    // at the unchanged rate, so the refusals had no effect on the line.
    QTest::newRow("baud refused") << QStringList{}
                                  << QString(
                                         "\\rbr144 => ERR6\n"
                                         "\\rbr => ERR6\n"
                                         "\\rvs => s:C2v18\n");

    // Lenses by built-in name, by lens-list name (blanks and case aside) and
    // described on the command line.
    QTest::newRow("built-in zoom") << QStringList{"--lens", "zoom"} << QString("dz => 24mm,105mm\n");
    // A lens of fixed focal length gives the same value for both ends of its range.
    QTest::newRow("lens-list name") << QStringList{"--lens", "ef 35mm f/2 is usm"} << QString("dz => 35mm,35mm\n");
    QTest::newRow("lens-list name, blanks aside")
        << QStringList{"--lens", "EF 70-200mm f/2.8L IS II USM"} << QString("dz => 70mm,200mm\n");
    // The focal range comes from the description itself: "35-70mm" in the name is what "dz"
    // answers.
    QTest::newRow("described lens") << QStringList{"--lens", "My 35-70mm f/3.5-4.5::fn:22"}
                                    << QString("dz => 35mm,70mm\n");
    // With a lens fitted "lp" answers 1, as in the row "library to bootloader and back".
    QTest::newRow("no lens") << QStringList{"--no-lens"} << QString("lp => 0\n");

    QTest::newRow("interface ports") << QStringList{"--qp", "4"} << QString("qp => 4\n");
    QTest::newRow("Bluetooth interface in the bootloader") << QStringList{"--qp", "0"}
                                                           << QString(
                                                                  "\rex => In bootloader\n"
                                                                  "qp => 0\n");
    // ERR1 is the answer to an unknown word, so a client sees an adapter that does not know "qp"
    // at all.
    QTest::newRow("no qp") << QStringList{"--no-qp"} << QString("qp => ERR1\n");
    // ERR1 here means that "rt" itself is unknown. ERR8 in the chain rows means that the command
    // is known but its port or adapter is refused.
    QTest::newRow("no routing") << QStringList{"--no-routing"} << QString("rt2,0 => ERR1\n");

    // In "rt<port>,<adapter>" the adapter counts from 0, the one next to the client. The second
    // adapter hangs on port 3. After "rt0,0" the way leads nowhere, so "routeesc,1" and "sn 1"
    // stay silent until "routeesc,0" returns to the first adapter. Later the first is in its
    // bootloader while the second, with serial number 20418, still runs its library: each keeps
    // its own mode, and "rt" works from the bootloader too.
    QTest::newRow("chain of two") << QStringList{"--chain", "1"}
                                  << QString(
                                         "qp => 1\n"
                                         "rt1,0 => ERR8\n"
                                         "rt5,0 => ERR8\n"
                                         "rt2,1 => ERR8\n"
                                         "rt1 => ERR8\n"
                                         "rt0,0 => OK\n"
                                         "\\rrouteesc,1 =>\n"
                                         "sn 1 =>\n"
                                         "\\rrouteesc,0 => OK\n"
                                         "rt1,0 => ERR8\n"
                                         "\\rex => In bootloader\n"
                                         "rt3,0 => OK\n"
                                         "sn 1 => 20418\n"
                                         "\\rvs => s:C2v18\n"
                                         "\\rrouteesc,0 => OK\n"
                                         "\\rvs => s:BEv45\n");

    // "0.1=2" puts an adapter on port 1 of the first one, joined through its own port 2, the
    // number its "qp" answers. "--qp 4" moves the first adapter's own interface away from port 1,
    // which would otherwise be refused, as "rt1,0" is in the row before. "rt2,1" is refused for
    // the same reason one adapter further on. After "rt0,1" nothing answers, and "routeesc,1"
    // brings the second adapter back.
    QTest::newRow("chain routing reaches the second adapter") << QStringList{"--qp", "4", "--chain", "0.1=2"}
                                                              << QString(
                                                                     "rt1,0 => OK\n"
                                                                     "\\rrouteesc,1 => OK\n"
                                                                     "sn 1 => 20418\n"
                                                                     "qp => 2\n"
                                                                     "\\rvs => s:C2v18\n"
                                                                     "rt2,1 => ERR8\n"
                                                                     "rt0,1 => OK\n"
                                                                     "sn 1 =>\n"
                                                                     "\\rrouteesc,1 => OK\n"
                                                                     "sn 1 => 20418\n"
                                                                     "\\rrouteesc,0 => OK\n"
                                                                     "sn 1 => 20417\n"
                                                                     "qp => 4\n");

    // A line of three: each adapter on port 3 of the one before, reached
    // through its port 2. Past the last one an empty port: nothing answers
    // there, but the adapters on the way still take "rt".
    QTest::newRow("line of three") << QStringList{"--chain", "2"}
                                   << QString(
                                          "rt3,0 => OK\n"
                                          "sn 1 => 20418\n"
                                          "qp => 2\n"
                                          "rt3,1 => OK\n"
                                          "sn 1 => 20419\n"
                                          "rt3,2 => OK\n"
                                          "sn 1 =>\n"
                                          "qp =>\n"
                                          "\\rrouteesc,3 =>\n"
                                          "rt4,2 => OK\n"
                                          "sn 1 =>\n"
                                          "rt2,2 => ERR8\n"
                                          "\\rrouteesc,1 => OK\n"
                                          "sn 1 => 20418\n"
                                          "\\rrouteesc,0 => OK\n"
                                          "sn 1 => 20417\n");

    // A tree: adapter 1 on port 2 of the first, adapter 2 (no "qp") on its
    // port 3; behind adapter 1 adapter 3, which refuses "rt", and adapter 4,
    // which hangs.
    QTest::newRow("tree with a refusal and a hung adapter")
        << QStringList{"--chain", "0.2=1,0.3=4:no-qp,1.0=2:no-routing,1.3=0:silent"}
        << QString(
               "rt2,0 => OK\n"
               "qp => 1\n"
               "sn 1 => 20418\n"
               "rt0,1 => OK\n"
               "qp => 2\n"
               "sn 1 => 20420\n"
               "rt1,2 => ERR1\n"
               "rt3,1 => OK\n"
               "sn 1 =>\n"
               "qp =>\n"
               "\\rrouteesc,2 =>\n"
               "rt1,2 =>\n"
               "\\rrouteesc,1 => OK\n"
               "sn 1 => 20418\n"
               "rt3,0 => OK\n"
               "qp => ERR1\n"
               "sn 1 => 20419\n"
               "\\rrouteesc,0 => OK\n"
               "sn 1 => 20417\n");
}

// A new simulator is started for each row, so no mode, route or serial number carries over from
// one script to the next.
void TestSimAnswers::answers() {
    QFETCH(QStringList, args);
    QFETCH(QString, script);
    SimProcess sim;
    QVERIFY2(sim.start(args), qPrintable(sim.errorOutput()));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    for (const Step& step : ParseScript(script)) {
        // Shows a carriage return as "\r" again, since a real one would garble the failure
        // message.
        const QString what = QString::fromLatin1(step.command).replace('\r', "\\r");
        if (step.answer.isEmpty()) {
            // write() sends the bytes as they are, so the carriage return that ends the command is
            // added here.
            QVERIFY(port.write(step.command + '\r'));
            // Silence can only be shown by waiting, so each silent step costs this quarter of a
            // second. An answer that came later would be met by the next step and fail there.
            const QByteArray extra = port.drain(250);
            QVERIFY2(extra.isEmpty(), qPrintable(what + " answered " + QString::fromLatin1(extra)));
            continue;
        }
        // Asks for as many lines as are expected, two for "r!|Canon LC-540 Library v18". A surplus
        // line is not noticed here; it comes in place of the next answer, or is caught by the
        // drain after the loop.
        const QStringList got = port.command(step.command, static_cast<int>(step.answer.size()));
        QVERIFY2(got == step.answer,
                 qPrintable(what + " -> " + got.join('|') + " (expected " + step.answer.join('|') + ")"));
    }
    // Nothing beyond the answers expected.
    const QByteArray extra = port.drain(100);
    QVERIFY2(extra.isEmpty(), qPrintable("unexpected output: " + QString::fromLatin1(extra)));
}

QTEST_GUILESS_MAIN(TestSimAnswers)
#include "test_simanswers.moc"
