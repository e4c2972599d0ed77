// The simulated lens, driven in-process with an explicit clock: answers,
// report lines and timings that the program's lens handling relies on.
#include "device/protocol.h"
#include "sim/simlens.h"

#include <QtTest>

#include <fstream>

namespace {

// Lens time is in microseconds. Multiply milliseconds by this before adding them to a Rig's clock.
constexpr int64_t kMs = 1000;

// A lens with a clock: send commands, let time pass, collect lines.
struct Rig {
    SimLens lens;
    // Moves only when Run or RunUntil is called or a test sets it, so results don't depend on the
    // speed of the machine.
    int64_t now = 0;
    // Takes the lines of the attach done by the constructor, which keeps them out of the results
    // of Send and Run.
    std::vector<std::string> attachLines;

    // Attaches a built-in lens at time 0, or leaves the rig without a lens when alias is null. An
    // unknown alias aborts the test program, since it is a mistake in the test itself.
    explicit Rig(const char* alias = nullptr) {
        if (alias) {
            const auto lensSpec = SimLens::BuiltInLens(alias);
            if (!lensSpec) qFatal("no built-in lens %s", alias);
            lens.Attach(*lensSpec, now, attachLines);
        }
    }
    // Runs one command at the current time and returns the lines it produced at once. The clock
    // stands still, so several calls in a row happen at the same instant.
    std::vector<std::string> Send(const std::string& cmd, bool* handled = nullptr) {
        std::vector<std::string> out;
        const bool h = lens.HandleCommand(cmd, now, out);
        if (handled) *handled = h;
        return out;
    }
    // Advances in 10 ms ticks, as the simulator's dispatcher does.
    std::vector<std::string> Run(int64_t ms) {
        std::vector<std::string> out;
        const int64_t end = now + ms * kMs;
        while (now < end) {
            // The last step is cut short so the clock stops exactly at the end: Run(37) ticks at
            // 10, 20, 30 and 37 ms.
            now = std::min(end, now + 10 * kMs);
            lens.Tick(now, out);
        }
        return out;
    }
    // Runs until a line equal to `line` appears; returns the time it was seen (-1: not within limit).
    int64_t RunUntil(const std::string& line, int64_t limitMs, std::vector<std::string>* seen = nullptr) {
        // Ticks every millisecond instead of every ten, so a measured time is less than 1 ms late.
        // `seen` also receives the matching line, but not lines that follow it in the same tick.
        const int64_t end = now + limitMs * kMs;
        while (now < end) {
            now += kMs;
            std::vector<std::string> out;
            lens.Tick(now, out);
            for (const auto& l : out) {
                if (seen) seen->push_back(l);
                if (l == line) return now;
            }
        }
        return -1;
    }
};

// Puts the lines into one string, so a single comparison checks their text, number and order. No
// lines give an empty string.
QString Join(const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << QString::fromStdString(s);
    return l.join('|');
}

// Reads the hexadecimal number that starts after `skip` characters and stops at the first
// character that is no hex digit. Throws when there is no digit at all, which ends the test.
int HexAfter(const std::string& s, std::size_t skip) { return int(std::stoul(s.substr(skip), nullptr, 16)); }

}  // namespace

class TestSimLens : public QObject {
    Q_OBJECT
private slots:
    void commandAnswers_data();
    void commandAnswers();
    void attachDetachLines();
    void reportsAfterActivation();
    void reportSelectionFilters();
    void focusMoveReportsExactPosition();
    void wrongCheckDigitDoesNotMove();
    void learningTimeGrowsWithFocusRange_data();
    void learningTimeGrowsWithFocusRange();
    void learningBlocksMovesAndKeepsPosition();
    void detachCancelsLearning();
    void focusScaleLines();
    void focusScaleRefusals_data();
    void focusScaleRefusals();
    void secondScaleRequestCancels();
    void powerZoomMovesAndReports();
    void zoomNeedsFlagBit();
    void lensIdHandshake();
    void apertureMoves();
    void lensListFileParses();
    void lensListLines_data();
    void lensListLines();
    void resolveLensArgument_data();
    void resolveLensArgument();
    void describedLensAnswers();
};

void TestSimLens::commandAnswers_data() {
    QTest::addColumn<QString>("lens");  // built-in alias, empty for none
    QTest::addColumn<int>("atMs");      // time of the command after attach
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer");  // lines joined with '|'
    QTest::addColumn<bool>("handled");

    QTest::newRow("lp with lens") << "zoom" << 200 << "lp"
                                  << "1" << true;
    QTest::newRow("lp without lens") << "" << 200 << "lp"
                                     << "0" << true;
    QTest::newRow("dz zoom") << "zoom" << 200 << "dz"
                             << "24mm,105mm" << true;
    QTest::newRow("dz prime") << "prime" << 200 << "dz"
                              << "50mm,50mm" << true;
    // The command comes 20 ms after the attach, when the lens is not ready yet. The other rows
    // that query an attached lens use 200 ms to be past this phase.
    QTest::newRow("dz while waking") << "zoom" << 20 << "dz"
                                     << "ERR22" << true;
    QTest::newRow("dz without lens") << "" << 200 << "dz"
                                     << "ERR21" << true;
    // Focal length, widest aperture times ten, number of aperture steps, narrowest aperture times
    // ten. A step is a quarter stop: f/4 to f/22 is about 5 stops, hence 20 steps.
    QTest::newRow("ls zoom") << "zoom" << 200 << "ls"
                             << "24mm,f40,20,f220" << true;
    // From f/1.8 to f/22 is about 7.2 stops, which rounds to 29 quarter-stop steps.
    QTest::newRow("ls prime") << "prime" << 200 << "ls"
                              << "50mm,f18,29,f220" << true;
    QTest::newRow("ls macro") << "slowscale" << 200 << "ls"
                              << "100mm,f28,28,f320" << true;
    QTest::newRow("ls power zoom wide") << "powerzoom" << 200 << "ls"
                                        << "18mm,f35,21,f220" << true;
    QTest::newRow("ls without lens") << "" << 200 << "ls"
                                     << "ERR21" << true;
    QTest::newRow("lc") << "zoom" << 200 << "lc"
                        << "1" << true;
    // A newly attached lens stands at the far end, so the current count equals fmax. The range is
    // 8442 - 250 = 8192 counts.
    QTest::newRow("fp at infinity") << "zoom" << 200 << "fp"
                                    << "fmin:250 fmax:8442 current:8442" << true;
    QTest::newRow("id wide end") << "zoom" << 200 << "id"
                                 << "24mm,0000" << true;
    QTest::newRow("eh malformed") << "zoom" << 200 << "eh1234"
                                  << "ERR8" << true;
    // The check digit is right here, so the error comes from the range alone: ffff lies beyond the
    // highest position, 3fff.
    QTest::newRow("eh beyond slider") << "zoom" << 200 << "ehffff,0"
                                      << "ERR8" << true;
    // The check digits in these tests are the XOR of the four hex digits: 1 ^ 2 ^ 3 ^ 4 = 4, so 5
    // is wrong. Keep to this when adding commands, or ERR9 hides the case meant to be tested.
    QTest::newRow("eh wrong check digit") << "zoom" << 200 << "eh1234,5"
                                          << "ERR9" << true;
    QTest::newRow("eh accepted, no answer") << "zoom" << 200 << "eh1234,4"
                                            << "" << true;
    QTest::newRow("eh without lens") << "" << 200 << "eh1234,4"
                                     << "ERR21" << true;
    // Carries a valid check digit, so the refusal is due to the lens having no power zoom.
    QTest::newRow("zh on a manual zoom") << "zoom" << 200 << "zh0100,1"
                                         << "ERR24" << true;
    // Aperture moves are refused until "in" has been sent.
    QTest::newRow("ma before in") << "zoom" << 200 << "ma4"
                                  << "ERR23" << true;
    QTest::newRow("in") << "zoom" << 200 << "in"
                        << "OK" << true;
    QTest::newRow("sg RA1 high") << "" << 0 << "sg1,1"
                                 << "OK" << true;
    QTest::newRow("sg bad port") << "" << 0 << "sg2,0"
                                 << "ERR8" << true;
    QTest::newRow("sg bad setting") << "" << 0 << "sg0,3"
                                    << "ERR8" << true;
    QTest::newRow("se9 speed") << "" << 0 << "se9,50"
                               << "OK" << true;
    QTest::newRow("se9 speed 0") << "" << 0 << "se9,0"
                                 << "ERR8" << true;
    QTest::newRow("sm29") << "" << 0 << "sm29"
                          << "OK" << true;
    QTest::newRow("sm0") << "" << 0 << "sm0"
                         << "OK" << true;
    QTest::newRow("sr0") << "" << 0 << "sr0"
                         << "OK" << true;
    QTest::newRow("mm1") << "" << 0 << "mm1"
                         << "OK" << true;
    // A response counts only after "gu" has issued a challenge.
    QTest::newRow("x2 without challenge") << "zoom" << 200 << "x2123"
                                          << "ERR10" << true;
    QTest::newRow("gs without lens") << "" << 0 << "gs"
                                     << "#:0000" << true;
    // The aperture reads "?" because "in" has not been sent yet. 3FFF is slider position 16383,
    // the far end.
    QTest::newRow("gs zoom") << "zoom" << 200 << "gs"
                             << "%:3FFF|&:?|@:24mm,f40,20,f220|#:0000" << true;
    QTest::newRow("gs power zoom flags") << "powerzoom" << 200 << "gs"
                                         << "%:3FFF|&:?|@:18mm,f35,21,f220|#:2000" << true;
    QTest::newRow("ds1 without lens") << "" << 0 << "ds1"
                                      << "ERR21" << true;
    // With handled false the lens gives no line and leaves the command to its caller, so the
    // simulator can answer its general commands elsewhere.
    QTest::newRow("version query is not ours") << "zoom" << 200 << "vs"
                                               << "" << false;
    QTest::newRow("serial number is not ours") << "zoom" << 200 << "sn 1"
                                               << "" << false;
    // The name must match in full; a known command with extra text behind it is not taken.
    QTest::newRow("lp with argument is not ours") << "zoom" << 200 << "lpx"
                                                  << "" << false;
}

void TestSimLens::commandAnswers() {
    QFETCH(QString, lens);
    QFETCH(int, atMs);
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QFETCH(bool, handled);
    // The byte array from toUtf8() lives only until the end of this statement. That is enough, as
    // the constructor reads the alias and doesn't keep it.
    Rig rig(lens.isEmpty() ? nullptr : lens.toUtf8().constData());
    // Jumps the clock without a tick. The lens must therefore work out from the time passed with
    // the command whether it is awake, not from earlier ticks.
    rig.now = atMs * kMs;
    bool h = false;
    const auto out = rig.Send(command.toStdString(), &h);
    QCOMPARE(h, handled);
    QCOMPARE(Join(out), answer);
}

void TestSimLens::attachDetachLines() {
    Rig rig;
    std::vector<std::string> out;
    // Reports on: the power-zoom bit appears and goes with the lens.
    rig.Send("sm29");
    // Selection and switch both come before the attach, or the flags lines below would not appear.
    rig.Send("sr1");
    rig.lens.Attach(*SimLens::BuiltInLens("powerzoom"), 0, out);
    QCOMPARE(Join(out), QString("Lens Connected|#:2000"));
    out.clear();
    rig.lens.Detach(10 * kMs, out);
    QCOMPARE(Join(out), QString("Lens Disconnected|#:0000"));
    out.clear();
    // Detaching when no lens is there is silent: it must not repeat the disconnect line.
    rig.lens.Detach(20 * kMs, out);
    QVERIFY(out.empty());
    // Attaching over a lens removes the old one first.
    rig.lens.Attach(*SimLens::BuiltInLens("prime"), 30 * kMs, out);
    // Drops the lines of the prime's attach, so only those of the replacement are compared.
    out.clear();
    rig.lens.Attach(*SimLens::BuiltInLens("zoom"), 40 * kMs, out);
    // Reporting is still on, yet no flags line follows: neither lens has power zoom, so the flags
    // stay at 0000.
    QCOMPARE(Join(out), QString("Lens Disconnected|Lens Connected"));
}

void TestSimLens::reportsAfterActivation() {
    // What the program sends when it switches the library features on.
    Rig rig("zoom");
    rig.Run(200);
    QCOMPARE(Join(rig.Send("mm0")), QString("OK"));
    QCOMPARE(Join(rig.Send("se9,2")), QString("OK"));
    QCOMPARE(Join(rig.Send("sm29")), QString("OK"));
    // "gs" gives the full state even though reporting is still off.
    QCOMPARE(Join(rig.Send("gs")), QString("%:3FFF|&:?|@:24mm,f40,20,f220|#:0000"));
    // Switching reporting on sends only the answer. The current values have to be fetched with
    // "gs", as above.
    QCOMPARE(Join(rig.Send("sr1")), QString("OK"));
    QVERIFY(rig.Run(100).empty());  // nothing changes, nothing is reported

    // The report caused by a command comes after its answer, in the same batch. The aperture,
    // unknown until now, becomes 0, which is fully open.
    QCOMPARE(Join(rig.Send("in")), QString("OK|&:0"));
    QCOMPARE(Join(rig.Send("sg0,1")), QString("OK|#:0004"));
    QCOMPARE(Join(rig.Send("sg1,2")), QString("OK|#:000E"));  // RA1 input, pulled high
    std::vector<std::string> out;
    rig.lens.SetManualFocus(true, rig.now, out);
    // Manual focus adds 0x20 to the 0x0E already set, giving 0x2E.
    QCOMPARE(Join(out), QString("#:002E"));
    out.clear();
    // The override replaces the whole flags value but leaves the state behind it alone. Removing
    // it with nullopt below therefore brings 002E back.
    rig.lens.SetFlagsOverride(0x24u, rig.now, out);
    QCOMPARE(Join(out), QString("#:0024"));
    out.clear();
    rig.lens.SetFlagsOverride(std::nullopt, rig.now, out);
    QCOMPARE(Join(out), QString("#:002E"));
    // Adds 0x40: 0x2E + 0x40 = 0x6E.
    QCOMPARE(Join(rig.Send("mm1")), QString("OK|#:006E"));

    // Reporting off: the same changes stay quiet.
    QCOMPARE(Join(rig.Send("sr0")), QString("OK"));
    // Both this and the aperture move below change something that was reported while reporting was
    // on, so the silence that follows is due to "sr0".
    QCOMPARE(Join(rig.Send("sg0,0")), QString("OK"));
    QCOMPARE(Join(rig.Send("ma4")), QString("OK"));
    QVERIFY(rig.Run(500).empty());
}

void TestSimLens::reportSelectionFilters() {
    Rig rig("zoom");
    rig.Run(200);
    rig.Send("in");
    rig.Send("sm1");  // focus reports only
    rig.Send("sr1");
    // The flags change here, as the test above shows with "sm29", but the selection holds the
    // report back. The answer itself is not filtered.
    QCOMPARE(Join(rig.Send("sg0,1")), QString("OK"));
    QCOMPARE(Join(rig.Send("ma2")), QString("OK"));
    rig.Send("eh0100,1");
    // The aperture and focus moves both finish within this time, yet only the focus report comes
    // through.
    QCOMPARE(Join(rig.Run(600)), QString("%:0100"));
}

void TestSimLens::focusMoveReportsExactPosition() {
    Rig rig("prime");
    rig.Run(200);
    rig.Send("sm29");
    rig.Send("sr1");
    // Starts with 0 because the lens is attached at 16383, and no value equals the one before it.
    // A target equal to the current position might give no report to wait for.
    for (unsigned v : {0u, 16383u, 8191u, 1u}) {
        const std::string cmd = TovProtocol::PositionCommand("eh", v);
        QVERIFY(rig.Send(cmd).empty());
        std::vector<std::string> seen;
        // RunUntil stops at the first matching line, so a `seen` of size one proves that no report
        // came before the end of the move.
        QVERIFY(rig.RunUntil(TovProtocol::FocusReport(int(v)), 1000, &seen) > 0);
        QCOMPARE(int(seen.size()), 1);  // one report, at the end of the move
        QCOMPARE(rig.lens.FocusPosition(), int(v));
    }
    // The encoder follows: slider 0 is the near end, 16383 the far end.
    rig.Send("eh0000,0");
    rig.Run(600);
    // This lens has encoder counts 112 to 4712, so slider position 0 reads back as 112.
    QCOMPARE(Join(rig.Send("fp")), QString("fmin:112 fmax:4712 current:112"));
    // A new target while moving: only the final one is reported.
    rig.Send("eh3fff,c");
    // Leaves the first move unfinished, so the next command has to redirect it and 3FFF must never
    // be reported.
    rig.Run(50);
    rig.Send("eh2000,2");
    QCOMPARE(Join(rig.Run(600)), QString("%:2000"));
}

void TestSimLens::wrongCheckDigitDoesNotMove() {
    Rig rig("zoom");
    rig.Run(200);
    rig.Send("sm29");
    rig.Send("sr1");
    // The right digit for 0000 is 0. The target is the opposite end from where the lens stands, so
    // a move made in spite of the error would show.
    QCOMPARE(Join(rig.Send("eh0000,1")), QString("ERR9"));
    QVERIFY(rig.Run(600).empty());
    // Still the position the lens took on being attached.
    QCOMPARE(rig.lens.FocusPosition(), 16383);
}

void TestSimLens::learningTimeGrowsWithFocusRange_data() {
    QTest::addColumn<QString>("lens");
    QTest::addColumn<int>("counts");
    QTest::newRow("short range") << "noscale" << 3000;
    QTest::newRow("medium range") << "zoom" << 8192;
    QTest::newRow("long range") << "slowscale" << 12000;
}

void TestSimLens::learningTimeGrowsWithFocusRange() {
    QFETCH(QString, lens);
    QFETCH(int, counts);
    Rig rig(lens.toUtf8().constData());
    rig.Run(200);
    // Ties the table to the built-in lenses: if a lens is given another focus range, this fails
    // first instead of the timing check below.
    QCOMPARE(rig.lens.LensSpec().focusMax - rig.lens.LensSpec().focusMin, counts);
    const int64_t start = rig.now;
    QVERIFY(rig.Send("la").empty());
    const int64_t done = rig.RunUntil("DONE:LA", 10'000);
    QVERIFY(done > 0);
    // One tenth of a millisecond per encoder count on top of a fixed 300 ms.
    const int64_t expected = 300 * kMs + counts * 100;
    // For 8192 counts: 300000 + 819200 = 1119200 us. The first 1 ms tick at or after that comes at
    // 1120000 us, inside the window of one millisecond.
    QVERIFY2(done - start >= expected && done - start < expected + kMs, QByteArray::number(qlonglong(done - start)));
    QVERIFY(rig.Run(2000).empty());  // exactly one completion line

    // "la3" only re-reads the position: short, whatever the range.
    rig.Send("la3");
    const int64_t start3 = rig.now;
    // An exact comparison works because the clock moves in whole milliseconds here, so
    // kLearnCurrentUs must stay a multiple of 1000.
    QCOMPARE(rig.RunUntil("DONE:LA", 1000) - start3, SimLens::kLearnCurrentUs);
}

void TestSimLens::learningBlocksMovesAndKeepsPosition() {
    Rig rig("zoom");
    rig.Run(200);
    // Moves away from the far end first. Otherwise a position reset by learning to the attach
    // position could not be told from one that was kept.
    rig.Send("eh1000,1");
    rig.Run(600);
    rig.Send("la");
    // A lens that is learning answers with the same code as one that is waking up.
    QCOMPARE(Join(rig.Send("eh2000,2")), QString("ERR22"));
    QVERIFY(rig.RunUntil("DONE:LA", 3000) > 0);
    QCOMPARE(rig.lens.FocusPosition(), 0x1000);
    // The very command refused during learning is accepted once it is done.
    QVERIFY(rig.Send("eh2000,2").empty());

    // The longest focus range the model allows still completes well within the
    // program's 8 s wait for the end of learning.
    SimLensSpec widest = *SimLens::BuiltInLens("zoom");
    // Asks for far more than is allowed, to find the limit that Normalized applies. By the timing
    // formula above, a million counts would take 100.3 s; to stay under 8 s the range has to end
    // up below 77000 counts.
    widest.focusMin = 0;
    widest.focusMax = 1'000'000;
    widest = SimLens::Normalized(widest);
    QVERIFY(SimLens::LearnDurationUs(widest.focusMax - widest.focusMin) < 8000 * kMs);

    // Manual focus: no sweep, no moves.
    std::vector<std::string> out;
    rig.lens.SetManualFocus(true, rig.now, out);
    QCOMPARE(Join(rig.Send("eh0000,0")), QString("ERR22"));
    // In manual focus a plain "la" takes as long as "la3": the position is read again without a
    // sweep.
    rig.Send("la");
    const int64_t t0 = rig.now;
    QCOMPARE(rig.RunUntil("DONE:LA", 3000) - t0, SimLens::kLearnCurrentUs);
}

void TestSimLens::detachCancelsLearning() {
    Rig rig("zoom");
    rig.Run(200);
    rig.Send("la");
    rig.Send("ds1");
    // Lets both jobs get under way; neither can have finished learning by now, which takes about
    // 1120 ms for this lens.
    rig.Run(50);
    std::vector<std::string> out;
    rig.lens.Detach(rig.now, out);
    QCOMPARE(Join(out), QString("Lens Disconnected"));
    // Runs well past the time learning would have ended, so a late "DONE:LA" from the removed lens
    // would show up here.
    QVERIFY(rig.Run(3000).empty());
}

void TestSimLens::focusScaleLines() {
    Rig rig("zoom");
    rig.Run(200);
    // The answer comes at once, while the stops arrive later from the ticks, one line each, closed
    // by "$:DONE".
    QCOMPARE(Join(rig.Send("ds1")), QString("OK"));
    std::vector<std::string> lines;
    QVERIFY(rig.RunUntil("$:DONE", 2000, &lines) > 0);
    // The upper limit is 50 stops plus the closing line, which is removed below before the stops
    // are checked.
    QVERIFY(lines.size() >= 3 && lines.size() <= 51);  // the program keeps at most 50 stops
    QCOMPARE(lines.back(), std::string("$:DONE"));
    lines.pop_back();

    const auto& lensSpec = rig.lens.LensSpec();
    // Start values below anything valid, so the first stop passes the rising-order check even at
    // encoder count 0.
    int lastDist = 0, lastPos = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        // The layout is "$:", then three groups of four hex digits with colons between them: 2 + 4
        // + 1 + 4 + 1 + 4 = 16 characters, with the inner colons at index 6 and 11.
        QVERIFY2(l.size() == 16 && l.rfind("$:", 0) == 0 && l[6] == ':' && l[11] == ':', l.c_str());
        // The groups are two distances and an encoder count. In this lens's listing the two
        // distances of a stop are equal.
        const int d1 = HexAfter(l.substr(0, 6), 2), d2 = HexAfter(l.substr(7, 4), 0), pos = HexAfter(l, 12);
        QCOMPARE(d1, d2);
        QVERIFY2(d2 > lastDist && pos > lastPos, l.c_str());  // near to far, in encoder order
        QVERIFY(pos >= lensSpec.focusMin && pos <= lensSpec.focusMax);
        lastDist = d2;
        lastPos = pos;
    }
    // Closest focus first, at the near end; infinity last, inside the range,
    // so the program's slider mapping spreads the scale over 0..16383.
    QCOMPARE(lines.front(), TovProtocol::DistanceStopLine(45, 45, lensSpec.focusMin));
    QCOMPARE(lines.back().substr(0, 12), std::string("$:FFFF:FFFF:"));
    const int p0 = lensSpec.focusMin;
    // Maps the count of the infinity stop to the slider in integers. With a range of 8192 counts
    // the stop has to lie 7501 to 8191 counts above the near end: 7501 * 16383 / 8192 = 15001,
    // while 8192 would give 16383 and fail.
    const int infinitySlider = (lastPos - p0) * 16383 / (lensSpec.focusMax - p0);
    QVERIFY(infinitySlider > 15000 && infinitySlider < 16383);
}

void TestSimLens::focusScaleRefusals_data() {
    QTest::addColumn<QString>("lens");
    QTest::addColumn<QString>("answer");
    QTest::newRow("no focus scale") << "noscale"
                                    << "$:ERR25";
    QTest::newRow("no fast collection") << "slowscale"
                                        << "$:ERR26";
}

void TestSimLens::focusScaleRefusals() {
    QFETCH(QString, lens);
    QFETCH(QString, answer);
    Rig rig(lens.toUtf8().constData());
    rig.Run(200);
    // A refusal comes as a "$:" line in place of "OK", and no stops or "$:DONE" may follow it.
    QCOMPARE(Join(rig.Send("ds1")), answer);
    QVERIFY(rig.Run(1000).empty());
}

void TestSimLens::secondScaleRequestCancels() {
    Rig rig("zoom");
    rig.Run(200);
    rig.Send("ds1");
    const auto first = rig.Run(40);
    // Makes sure the listing has begun but is not over. If the pace of the stops changes, adjust
    // the 40 ms above, or the next request would no longer meet a running listing.
    QVERIFY(!first.empty() && first.size() < 5);
    // The answer is "OK" whether a listing is started or cancelled, so only the silence afterwards
    // tells which it was.
    QCOMPARE(Join(rig.Send("ds1")), QString("OK"));
    QVERIFY(rig.Run(2000).empty());
    // And a fresh request starts over from the closest stop.
    rig.Send("ds1");
    std::vector<std::string> lines;
    QVERIFY(rig.RunUntil("$:DONE", 2000, &lines) > 0);
    // The same first line as before shows that the listing doesn't resume where it was cancelled.
    QCOMPARE(lines.front(), first.front());
}

void TestSimLens::powerZoomMovesAndReports() {
    Rig rig("powerzoom");
    rig.Run(200);
    rig.Send("sm29");
    rig.Send("sr1");
    // Zoom positions use the full 16 bits, unlike focus, which ends at 3fff. The check digit is f
    // ^ f ^ f ^ f = 0.
    QVERIFY(rig.Send("zhffff,0").empty());
    std::vector<std::string> seen;
    QVERIFY(rig.RunUntil("@:135mm,f56,21,f349", 3000, &seen) > 0);
    // Focal-length updates on the way, in order, a few per second: a 2 s zoom
    // must not flood a slow line with one line per millimetre.
    QVERIFY(seen.size() > 5);
    QVERIFY(seen.size() <= 25);
    // The lens starts at its wide end, 18 mm.
    int lastFocal = 18;
    for (const auto& l : seen) {
        QVERIFY2(l.rfind("@:", 0) == 0, l.c_str());
        // stoi stops at the "mm", so only the focal length is read.
        const int focal = std::stoi(l.substr(2));
        QVERIFY2(focal >= lastFocal, l.c_str());
        // The iris range shifts with the zoom but keeps its number of steps, so
        // the program's aperture slider is not rebuilt on every report.
        QVERIFY2(l.find(",21,f") != std::string::npos, l.c_str());
        lastFocal = focal;
    }
    QVERIFY(rig.Run(500).empty());  // the last few counts change no reading
    QCOMPARE(Join(rig.Send("id")), QString("135mm,FFFF"));
    QCOMPARE(Join(rig.Send("ls")), QString("135mm,f56,21,f349"));
    // The right digit for 0000 is 0; the zoom command checks it just as the focus command does.
    QCOMPARE(Join(rig.Send("zh0000,1")), QString("ERR9"));
}

void TestSimLens::zoomNeedsFlagBit() {
    Rig rig("powerzoom");
    rig.Run(200);
    std::vector<std::string> out;
    // Takes the power-zoom bit away from a lens that does have power zoom. The refusal below shows
    // that the current flags decide, override included, and not the lens alone.
    rig.lens.SetFlagsOverride(0u, rig.now, out);
    QCOMPARE(Join(rig.Send("zh8000,8")), QString("ERR24"));
    rig.lens.SetFlagsOverride(SimLens::kFlagPowerZoom, rig.now, out);
    QVERIFY(rig.Send("zh8000,8").empty());
    rig.Run(3000);
    QCOMPARE(rig.lens.ZoomPosition(), 0x8000);
    // A manual zoom turned by hand still reports where it is.
    Rig manual("zoom");
    manual.Run(200);
    // Turning by hand needs no power-zoom bit, and 65535 is the long end, FFFF.
    manual.lens.SetZoomByHand(65535, manual.now, out);
    QCOMPARE(Join(manual.Send("id")), QString("105mm,FFFF"));
}

void TestSimLens::lensIdHandshake() {
    // The exchange as the report side runs it.
    Rig rig("zoom");
    rig.Run(200);
    // Three rounds, because a challenge is used up by its answer and each round needs a fresh one.
    for (int round = 0; round < 3; ++round) {
        const auto gu = rig.Send("gu");
        QCOMPARE(int(gu.size()), 1);
        QVERIFY(gu[0].size() > 4);
        const uint16_t c = uint16_t(HexAfter(gu[0], 4));
        // The response is the algorithm's result for the challenge, sent in decimal, whereas the
        // lines coming back carry hex after four leading characters.
        const auto x2 = rig.Send("x2" + std::to_string(TovProtocol::ChallengeAlgorithm(c)));
        QCOMPARE(int(x2.size()), 1);
        // The reply hides the lens id by XOR with the algorithm applied twice to the challenge.
        // The same XOR takes it off again.
        const uint16_t id =
            uint16_t(HexAfter(x2[0], 4) ^ TovProtocol::ChallengeAlgorithm(TovProtocol::ChallengeAlgorithm(c)));
        QCOMPARE(id, rig.lens.LensSpec().lensId);
        // Lets time pass, so the rounds don't all run at the same clock value.
        rig.Run(37);
    }
    // A wrong response, or a replayed one after the challenge was used, is refused.
    const uint16_t c = uint16_t(HexAfter(rig.Send("gu")[0], 4));
    QCOMPARE(Join(rig.Send("x2" + std::to_string(uint16_t(TovProtocol::ChallengeAlgorithm(c) + 1)))), QString("ERR10"));
    // The response is right this time but comes too late: the wrong one before it has already used
    // up the challenge.
    QCOMPARE(Join(rig.Send("x2" + std::to_string(TovProtocol::ChallengeAlgorithm(c)))), QString("ERR10"));
}

void TestSimLens::apertureMoves() {
    Rig rig("zoom");
    rig.Run(200);
    rig.Send("sm29");
    rig.Send("sr1");
    // Without this the aperture commands below would be refused with ERR23.
    rig.Send("in");
    // Slider position 12 is 24 eighth stops; past the narrowest it stops down fully.
    QCOMPARE(Join(rig.Send("ma12")), QString("OK"));
    // Reports count eighth stops in hex: 12 steps of two eighths are 24, which is 0x18.
    QVERIFY(rig.RunUntil("&:18", 3000) > 0);
    rig.Send("ma99");
    QVERIFY(rig.RunUntil("&:28", 3000) > 0);  // 20 steps = 40 eighths
    // The aperture speed shortens the move.
    rig.Send("ma0");
    const int64_t slowStart = rig.now;
    const int64_t slow = rig.RunUntil("&:0", 5000) - slowStart;
    rig.Send("se9,50");
    // Covers the same 40 eighths as the slow move, in the other direction, so the two times can be
    // compared.
    rig.Send("ma20");
    const int64_t fastStart = rig.now;
    const int64_t fast = rig.RunUntil("&:28", 5000) - fastStart;
    // A timeout makes RunUntil return -1 and the difference negative. The first condition catches
    // that for the fast move, and the second then catches it for the slow one.
    QVERIFY(fast > 0 && slow > 4 * fast);
}

void TestSimLens::lensListFileParses() {
    const QByteArray dir = qgetenv("TOV_SOURCE_DIR");
    // The tests that read the lens list need TOV_SOURCE_DIR to point to the source tree.
    QVERIFY(!dir.isEmpty());
    const std::string path = dir.toStdString() + "/data/Canon EF Lens List.txt";
    std::ifstream in(path);
    QVERIFY(in.good());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // Each line has to describe a lens, so an empty line or a remark in the list fails here.
        QVERIFY2(SimLens::FromLensListLine(line).has_value(), line.c_str());
        // Collimation is allowed only where intended; a stray "c:1" inside
        // another field would allow it everywhere.
        const bool collimate = line.find("c:1") != std::string::npos;
        QCOMPARE(collimate, line.find(" c:1") != std::string::npos);
        // The program reads the widest aperture from the first "f/" up to the
        // next space; a name ending in its f-number would match any aperture.
        const std::size_t f = line.find("f/");
        const std::size_t sp = line.find(' ', f);
        // The space has to come before the "::" that starts the parameters. A line without
        // parameters passes too, since find then returns npos, the largest value.
        QVERIFY2(f != std::string::npos && sp != std::string::npos && sp < line.find("::"), line.c_str());
        const std::string token = line.substr(f + 2, sp - f - 2);
        // "f/4-5.6 IS" gives the token "4-5.6". Something like "f/1.2L" fails because of its
        // letter, although the parser itself accepts it.
        QVERIFY2(!token.empty() && token.find_first_not_of("0123456789.-") == std::string::npos, line.c_str());
    }
    // Keeps a truncated or empty file from passing just because the loop had little to check.
    QVERIFY(n >= 30);

    // Each built-in lens is in the list, and the program's lookup with the
    // lens's own answers finds it: focal key and widest-aperture token.
    for (const auto& lensSpec : SimLens::BuiltInLenses()) {
        const auto listed = SimLens::FromLensList(path, lensSpec.name);
        QVERIFY2(listed && listed->name == lensSpec.name, lensSpec.name.c_str());
        QCOMPARE(listed->focalMinMm, lensSpec.focalMinMm);
        QCOMPARE(listed->focalMaxMm, lensSpec.focalMaxMm);
        QCOMPARE(listed->widestF, lensSpec.widestF);
        QCOMPARE(listed->powerZoom, lensSpec.powerZoom);
        QCOMPARE(listed->hasFocusScale, lensSpec.hasFocusScale);
        QCOMPARE(listed->slowScaleOnly, lensSpec.slowScaleOnly);

        // The space in front of a prime's key keeps " 50mm" from matching inside "150mm" or
        // "18-50mm".
        const std::string key =
            lensSpec.focalMinMm == lensSpec.focalMaxMm
                ? " " + std::to_string(lensSpec.focalMinMm) + "mm"
                : std::to_string(lensSpec.focalMinMm) + "-" + std::to_string(lensSpec.focalMaxMm) + "mm";
        QVERIFY(lensSpec.name.find(key) != std::string::npos);
        const std::size_t f = lensSpec.name.find("f/");
        // stod stops at the first character that is not part of the number, so "3.5-5.6" is read
        // as 3.5.
        QCOMPARE(std::stod(lensSpec.name.substr(f + 2)), lensSpec.widestF);
    }
    QVERIFY(!SimLens::FromLensList(path, "no such lens"));
    // A file that can't be opened gives no lens, even for text that would match in the real list.
    QVERIFY(!SimLens::FromLensList(path + ".missing", "50mm"));
}

void TestSimLens::lensListLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("minMm");
    QTest::addColumn<int>("maxMm");
    QTest::addColumn<double>("wide");
    QTest::addColumn<double>("wideTele");
    QTest::addColumn<bool>("powerZoom");
    QTest::addColumn<bool>("scale");
    // The last f-number is the one at the long end. In the rows below, 0.0 there means that the
    // name gives only one.
    QTest::newRow("variable zoom") << "Canon EF 70-300mm f/4-5.6 IS II USM" << true << 70 << 300 << 4.0 << 5.6 << false
                                   << true;
    // The scale is assumed present unless "fs:0" says otherwise.
    QTest::newRow("prime with params") << "Canon EF 28mm f/2.8::fs:0" << true << 28 << 28 << 2.8 << 0.0 << false
                                       << false;
    QTest::newRow("power zoom key") << "Canon EF-S 18-135mm f/3.5-5.6 IS USM::pz:1" << true << 18 << 135 << 3.5 << 5.6
                                    << true << true;
    // The key is ignored without an error: a lens with one focal length can't have power zoom.
    QTest::newRow("power zoom key on a prime")
        << "Canon EF 50mm f/1.4 USM::pz:1" << true << 50 << 50 << 1.4 << 0.0 << false << true;
    QTest::newRow("letter after f-number")
        << "Canon EF 85mm f/1.2L II USM" << true << 85 << 85 << 1.2 << 0.0 << false << true;
    QTest::newRow("CR line end") << "Canon EF 40mm f/2.8 STM\r" << true << 40 << 40 << 2.8 << 0.0 << false << true;
    // The "1.4x" is no focal length without "mm", so the valid aperture alone doesn't make this a
    // lens.
    QTest::newRow("no focal length") << "Canon Extender EF 1.4x III f/1.4" << false << 0 << 0 << 0.0 << 0.0 << false
                                     << false;
    QTest::newRow("no aperture") << "Canon EF 50mm" << false << 0 << 0 << 0.0 << 0.0 << false << false;
    QTest::newRow("empty") << "" << false << 0 << 0 << 0.0 << 0.0 << false << false;
}

void TestSimLens::lensListLines() {
    QFETCH(QString, line);
    QFETCH(bool, valid);
    const auto lensSpec = SimLens::FromLensListLine(line.toStdString());
    QCOMPARE(lensSpec.has_value(), valid);
    // The remaining columns are only placeholders in rows that must not parse.
    if (!valid) return;
    QFETCH(int, minMm);
    QFETCH(int, maxMm);
    QFETCH(double, wide);
    QFETCH(double, wideTele);
    QFETCH(bool, powerZoom);
    QFETCH(bool, scale);
    QCOMPARE(lensSpec->focalMinMm, minMm);
    QCOMPARE(lensSpec->focalMaxMm, maxMm);
    QCOMPARE(lensSpec->widestF, wide);
    QCOMPARE(lensSpec->widestFTele, wideTele);
    QCOMPARE(lensSpec->powerZoom, powerZoom);
    QCOMPARE(lensSpec->hasFocusScale, scale);
    QVERIFY(lensSpec->name.back() != '\r');
    // Whatever the line, the lens it gives answers sensibly.
    Rig rig;
    std::vector<std::string> out;
    rig.lens.Attach(*lensSpec, 0, out);
    // Past the waking phase, in which "ls" could not be answered yet.
    rig.now = 200 * kMs;
    const auto ls = rig.Send("ls");
    // Checks only the start, such as "70mm,f", because the steps differ by lens. The message looks
    // at ls[0] only when there is a line.
    QVERIFY2(ls.size() == 1 && ls[0].rfind(std::to_string(minMm) + "mm,f", 0) == 0, ls.empty() ? "" : ls[0].c_str());
}

void TestSimLens::resolveLensArgument_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("name");  // empty: not resolved
    QTest::newRow("alias") << "prime"
                           << "Canon EF 50mm f/1.8 STM";
    QTest::newRow("built-in, any case") << "canon ef 24-105mm f/4 l is usm"
                                        << "Canon EF 24-105mm f/4 L IS USM";
    QTest::newRow("from the list by part of the name") << "70-200mm f/2.8"
                                                       << "Canon EF 70-200mm f/2.8 L IS II USM";
    // The list also holds names that a search by part could reach first, so an exact match has to
    // win.
    QTest::newRow("exact list name before a longer one") << "Canon EF 24-105mm f/4 L IS II USM"
                                                         << "Canon EF 24-105mm f/4 L IS II USM";
    // A "::" with parameters lets an argument describe a lens by itself; the name is what stands
    // before it.
    QTest::newRow("description") << "My 35-70mm f/3.5-4.5::fr:900"
                                 << "My 35-70mm f/3.5-4.5";
    QTest::newRow("unknown") << "Hasselblad 80mm"
                             << "";
}

void TestSimLens::resolveLensArgument() {
    QFETCH(QString, arg);
    QFETCH(QString, name);
    const std::string list = qgetenv("TOV_SOURCE_DIR").toStdString() + "/data/Canon EF Lens List.txt";
    const auto lensSpec = SimLens::Resolve(arg.toStdString(), list);
    // An unresolved argument becomes a null string, which compares equal to the empty name in the
    // table.
    QCOMPARE(lensSpec ? QString::fromStdString(lensSpec->name) : QString(), name);
}

void TestSimLens::describedLensAnswers() {
    // Every property a description can set shows up in the lens's answers.
    const auto lensSpec = SimLens::Resolve("My 35-70mm f/3.5-4.5::fn:22 fr:250-6250 st:17 mf:60 pz:1 id:BEEF", "");
    QVERIFY(lensSpec);
    Rig rig;
    std::vector<std::string> out;
    rig.lens.Attach(*lensSpec, 0, out);
    rig.Run(200);
    QCOMPARE(Join(rig.Send("dz")), QString("35mm,70mm"));
    // The 17 steps come from "st". The built-in power zoom with the same f/3.5 to f/22 has 21.
    QCOMPARE(Join(rig.Send("ls")), QString("35mm,f35,17,f220"));
    // A described lens starts at the far end as well, so the current count is 6250.
    QCOMPARE(Join(rig.Send("fp")), QString("fmin:250 fmax:6250 current:6250"));
    QCOMPARE(rig.lens.Flags(), SimLens::kFlagPowerZoom);
    rig.Send("ds1");
    std::vector<std::string> lines;
    rig.RunUntil("$:DONE", 2000, &lines);
    QVERIFY(!lines.empty());
    // "mf:60" sets the distance of the closest stop, which lies at the lower end of "fr".
    QCOMPARE(lines.front(), TovProtocol::DistanceStopLine(60, 60, 250));
    const uint16_t c = uint16_t(HexAfter(rig.Send("gu")[0], 4));
    const auto x2 = rig.Send("x2" + std::to_string(TovProtocol::ChallengeAlgorithm(c)));
    // Recovers the id as in the handshake test; "id" in a description is hexadecimal.
    QCOMPARE(uint16_t(HexAfter(x2[0], 4) ^ TovProtocol::ChallengeAlgorithm(TovProtocol::ChallengeAlgorithm(c))),
             uint16_t(0xBEEF));
    // A prime: the given step count stands too.
    const auto fixed = SimLens::Resolve("Fixed 50mm f/2 ::fn:16 st:17", "");
    QVERIFY(fixed);
    Rig r2;
    r2.lens.Attach(*fixed, 0, out);
    r2.Run(200);
    QCOMPARE(Join(r2.Send("ls")), QString("50mm,f20,17,f160"));
}

// Runs without a display, as the tests need only a core application. The .moc include has to stay,
// since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSimLens)
#include "test_simlens.moc"
