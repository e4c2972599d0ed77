// The collimation procedure's state machine on a table of
// (state, event) -> (state, instruction, query), whole runs through it, and
// the readings and the result it ends with.
#include <QtTest>

#include "lens/collimationrules.h"

using namespace TOVLensController::collimation;

// Qt Test stores column values in QVariant, so the types used as table columns are declared here,
// at global scope and ahead of the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(Machine)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(Query)

namespace {

// The two stops. At() copies them into each machine as minZoom and maxZoom, and a zoom answer
// counts as at a stop when its part before the comma names one of them.
const std::string kWide = "24mm", kTele = "105mm";
const std::string kAtWide = "24mm,0000", kAtTele = "105mm,FFFF", kBetween = "50mm,5A00";

// Builds a focus answer. Compute() turns it into a point as current minus fmin, so Fp(100, 300)
// stands for 200. fmax is fixed because no expected value here depends on it.
std::string Fp(int fmin, int current) {
    return "fmin:" + std::to_string(fmin) + " fmax:8442 current:" + std::to_string(current);
}

// A machine in `state`, the zoom and focus answers of the steps before it
// as `zoom` and `focus`, awaiting `awaiting`.
Machine At(unsigned state, Query awaiting = Query::None, std::array<std::string, 4> zoom = {},
           std::array<std::string, 4> focus = {}) {
    Machine m;
    m.state = state;
    m.awaiting = awaiting;
    m.minZoom = kWide;
    m.maxZoom = kTele;
    m.zoom = zoom;
    m.focus = focus;
    return m;
}

Event Ok() { return {Input::Ok, {}}; }
Event Answer(std::string a) { return {Input::Answer, std::move(a)}; }

std::string Step(unsigned n) { return StepText(n); }
std::string NoticeOf(Notice n) { return *NoticeText(static_cast<int>(n)); }

}  // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. Q_OBJECT in a .cpp file needs the generated .moc included at its end.
class TestCollimationRules : public QObject {
    Q_OBJECT
private slots:
    void texts();
    void transitions_data();
    void transitions();
    void wholeRunWithInvertedZoom();
    void unreadableFocusIsANoticeNotAZero();
    void cancelTakesNoLateAnswer();
    void coefficients_data();
    void coefficients();
    void result();
};

void TestCollimationRules::texts() {
    QCOMPARE(Step(1), std::string("Step 1 of 8: Place the optical target at 1 meter, zoom fully in, and make sure the "
                                  "close-up lens is not attached. Press OK when done."));
    for (unsigned n : {2u, 4u, 6u, 8u})
        QCOMPARE(Step(n), "Step " + std::to_string(n) +
                              " of 8: Use the focus controls below to focus on the optical target. Page up/down keys "
                              "will move a large step, left and right arrows are for fine adjustment, or use the "
                              "mouse to drag the focus pointer. Press OK when done.");
    QCOMPARE(Step(3), std::string("Step 3 of 8: Zoom the lens fully out. Press OK when done."));
    QCOMPARE(Step(5), std::string("Step 5 of 8: Attach the close-up lens and zoom fully in. Press OK when done."));
    QCOMPARE(Step(7), std::string("Step 7 of 8: Zoom the lens fully out. Press OK when done."));
    QCOMPARE(NoticeOf(Notice::ZoomInverted), std::string("You have your zoom directions inverted. The program will "
                                                         "automatically compensate. Press OK to continue."));
    QCOMPARE(NoticeOf(Notice::ZoomNotChanged),
             std::string("Error: You did not change the zoom. Press OK to try again."));
    QCOMPARE(NoticeOf(Notice::NotAtStop),
             std::string("Error: You have not zoomed to one of the stops. Press OK to try again."));
    QVERIFY(!NoticeText(0));
    QVERIFY(!NoticeText(-9));
}

// Each row is a single Apply() call on a machine built by hand, so a failing row names the one
// transition that changed. Values must follow the order and the exact types of the columns.
void TestCollimationRules::transitions_data() {
    QTest::addColumn<Machine>("from");
    QTest::addColumn<Event>("event");
    QTest::addColumn<uint>("state");
    QTest::addColumn<QString>("instruction");
    QTest::addColumn<Query>("send");     // awaited afterwards
    QTest::addColumn<uint>("recovery");  // checked in state 10

    // recovery stays 0 for rows that do not end in a notice, and transitions() does not look at it
    // there. The casts give newRow the column types, which Qt Test checks at run time.
    const auto row = [](const char* name, Machine from, Event e, unsigned state, const std::string& text, Query send,
                        unsigned recovery = 0) {
        QTest::newRow(name) << from << e << uint(state) << QString::fromStdString(text) << send << uint(recovery);
    };
    const Event collimate{Input::Collimate, {}};
    const Event cancel{Input::Cancel, {}};
    const std::string none;

    row("idle, start", At(0), collimate, 1, Step(1), Query::None);
    row("idle, OK does nothing", At(0), Ok(), 0, none, Query::None);
    // OK moves to the next state before the answer is in. The instruction stays empty until that
    // reading is accepted, so step 2 is not shown while the zoom is still unknown.
    row("step 1, OK reads the zoom", At(1), Ok(), 2, none, Query::Zoom);
    row("step 2 at the wide stop", At(2, Query::Zoom), Answer(kAtWide), 2, Step(2), Query::None);
    row("step 2 at the tele stop", At(2, Query::Zoom), Answer(kAtTele), 2, Step(2), Query::None);
    // A rejected zoom leads back to the step in which the user zoomed: 1 for state 2, 3 for state
    // 4, 5 for state 6 and 7 for state 8.
    row("step 2 between the stops", At(2, Query::Zoom), Answer(kBetween), 10, NoticeOf(Notice::NotAtStop), Query::None,
        1);
    row("step 2 no answer", At(2, Query::Zoom), Answer(""), 10, NoticeOf(Notice::NotAtStop), Query::None, 1);
    row("step 2 blanks around the stop", At(2, Query::Zoom), Answer(" 24mm ,0000"), 2, Step(2), Query::None);
    row("OK while the zoom is read", At(2, Query::Zoom), Ok(), 2, none, Query::Zoom);
    row("step 2, OK reads the focus", At(2), Ok(), 3, none, Query::Focus);
    row("step 3 focus read", At(3, Query::Focus), Answer(Fp(250, 4000)), 3, Step(3), Query::None);
    // Unlike a rejected zoom, a bad focus reading resumes at the same state, 3, because the
    // reading is repeated and not the user's zooming.
    row("step 3 focus unreadable", At(3, Query::Focus), Answer("ERR21"), 10, NoticeOf(Notice::FocusUnreadable),
        Query::None, 3);
    row("step 3, OK reads the zoom", At(3), Ok(), 4, none, Query::Zoom);
    row("step 4 zoom changed", At(4, Query::Zoom, {kAtWide}), Answer(kAtTele), 4, Step(4), Query::None);
    row("step 4 zoom unchanged", At(4, Query::Zoom, {kAtWide}), Answer(kAtWide), 10, NoticeOf(Notice::ZoomNotChanged),
        Query::None, 3);
    row("step 4 off the stops", At(4, Query::Zoom, {kAtWide}), Answer(kBetween), 10, NoticeOf(Notice::NotAtStop),
        Query::None, 3);
    row("step 4, OK reads the focus", At(4), Ok(), 5, none, Query::Focus);
    row("step 5 zoomed in first", At(5, Query::Focus, {kAtWide, kAtTele}), Answer(Fp(250, 5000)), 5, Step(5),
        Query::None);
    // The order of the two zooms is judged at state 5, once both focus readings of the pass are
    // in. The notice resumes at 5 as well, since nothing has to be measured again.
    row("step 5 zoomed out first", At(5, Query::Focus, {kAtTele, kAtWide}), Answer(Fp(250, 5000)), 10,
        NoticeOf(Notice::ZoomInverted), Query::None, 5);
    row("step 5, OK reads the zoom", At(5), Ok(), 6, none, Query::Zoom);
    row("step 6 at a stop", At(6, Query::Zoom), Answer(kAtWide), 6, Step(6), Query::None);
    row("step 6 off the stops", At(6, Query::Zoom), Answer(kBetween), 10, NoticeOf(Notice::NotAtStop), Query::None, 5);
    row("step 7 focus read", At(7, Query::Focus), Answer(Fp(250, 3000)), 7, Step(7), Query::None);
    // zoom[2] is the first zoom of the second pass. The first pass is left empty, as state 8
    // compares within its own pass.
    row("step 8 zoom unchanged", At(8, Query::Zoom, {"", "", kAtTele}), Answer(kAtTele), 10,
        NoticeOf(Notice::ZoomNotChanged), Query::None, 7);
    row("step 8 off the stops", At(8, Query::Zoom, {"", "", kAtTele}), Answer(kBetween), 10,
        NoticeOf(Notice::NotAtStop), Query::None, 7);
    row("step 8 zoom changed", At(8, Query::Zoom, {"", "", kAtWide}), Answer(kAtTele), 8, Step(8), Query::None);
    row("step 9 last reading ends it", At(9, Query::Focus, {kAtWide, kAtTele, kAtWide, kAtTele}), Answer(Fp(250, 700)),
        0, none, Query::None);
    row("step 9 zoomed out first", At(9, Query::Focus, {kAtWide, kAtTele, kAtTele, kAtWide}), Answer(Fp(250, 700)), 10,
        NoticeOf(Notice::ZoomInverted), Query::None, 9);
    row(
        "notice shown, OK goes on",
        [] {
            Machine m = At(10);
            m.recoveryState = 3;
            return m;
        }(),
        Ok(), 3, none, Query::Focus);
    row(
        "notice shown, OK resumes 5 without a reading",
        [] {
            Machine m = At(10);
            m.recoveryState = 5;
            return m;
        }(),
        Ok(), 5, Step(5), Query::None);
    // State 5 can be resumed in two ways, and recoveryReads tells them apart: it is unset after an
    // inverted zoom, where both readings are good, and set after a focus answer that could not be
    // read.
    row(
        "unreadable at 5, OK reads again",
        [] {
            Machine m = At(10);
            m.recoveryState = 5;
            m.recoveryReads = true;
            return m;
        }(),
        Ok(), 5, none, Query::Focus);
    row(
        "notice shown, OK resumes at 1",
        [] {
            Machine m = At(10);
            m.recoveryState = 1;
            return m;
        }(),
        Ok(), 1, Step(1), Query::None);
    for (unsigned s : {1u, 2u, 5u, 10u}) {
        const std::string name = "cancel button in state " + std::to_string(s);
        row(name.c_str(), At(s), collimate, 0, none, Query::None);
    }
    row("cancel while a reading is awaited", At(4, Query::Zoom), cancel, 0, none, Query::None);
    row("out-of-range state is idle", At(42), cancel, 0, none, Query::None);
    row("answer while idle is ignored", At(0), Answer(kAtWide), 0, none, Query::None);
}

void TestCollimationRules::transitions() {
    QFETCH(Machine, from);
    QFETCH(Event, event);
    QFETCH(uint, state);
    QFETCH(QString, instruction);
    QFETCH(Query, send);
    QFETCH(uint, recovery);
    const Transition t = Apply(from, event);
    QCOMPARE(t.machine.state, state);
    QCOMPARE(QString::fromStdString(t.machine.instruction), instruction);
    // `send` is what the machine waits for afterwards; it is sent now unless
    // it was awaited already.
    QCOMPARE(t.machine.awaiting, send);
    // An example is OK at state 2 with the zoom awaited: Zoom is still awaited afterwards, yet the
    // query sent now must be None.
    QCOMPARE(t.effects.send, from.awaiting == Query::None ? send : Query::None);
    if (state == kNoticeShown) QCOMPARE(t.machine.recoveryState, recovery);
}

// A user who zooms to the tele end in both passes: the notice after step 4
// and after step 8, each reading swapped so that f1 and f3 stay the wide end.
void TestCollimationRules::wholeRunWithInvertedZoom() {
    Machine m = At(0);
    std::vector<std::string> seen;
    int learns = 0, focusControls = 0;
    const auto go = [&](const Event& e) {
        const Transition t = Apply(m, e);
        m = t.machine;
        learns += t.effects.learnFocusStops;
        focusControls += t.effects.focusControl;
        // Empty texts during a reading are skipped, and a text is noted once while it stays the
        // same. The inverted-zoom notice still enters twice because other steps lie between.
        if (!m.instruction.empty() && (seen.empty() || seen.back() != m.instruction)) seen.push_back(m.instruction);
        return t.effects;
    };
    go({Input::Collimate, {}});
    QCOMPARE(go(Ok()).send, Query::Zoom);
    go(Answer(kAtTele));
    QCOMPARE(go(Ok()).send, Query::Focus);
    go(Answer(Fp(100, 900)));  // tele end
    go(Ok());
    go(Answer(kAtWide));
    go(Ok());
    go(Answer(Fp(100, 300)));  // wide end: swapped
    QCOMPARE(m.state, kNoticeShown);
    // focus[0] first held the tele reading, 900. The wide reading, 300, came second, and the swap
    // puts it first, so f1 becomes 200 and f2 800.
    QCOMPARE(m.focus[0], Fp(100, 300));
    QCOMPARE(m.focus[1], Fp(100, 900));
    QCOMPARE(go(Ok()).send, Query::None);  // resume at 5: no new reading
    QCOMPARE(m.state, 5u);
    go(Ok());
    go(Answer(kAtTele));
    go(Ok());
    go(Answer(Fp(100, 1900)));
    go(Ok());
    go(Answer(kAtWide));
    go(Ok());
    const Effects last = go(Answer(Fp(100, 1100)));
    // The last answer raises the second notice, so the run is not finished until that notice is
    // confirmed with OK.
    QVERIFY(!last.finished);
    const Effects end = go(Ok());
    QVERIFY(end.finished);
    QCOMPARE(m.state, kIdle);
    QCOMPARE(m.instruction, std::string());
    QCOMPARE(learns, 4);
    QCOMPARE(focusControls, 4);
    const std::vector<std::string> expected{Step(1), Step(2), Step(3), Step(4), NoticeOf(Notice::ZoomInverted),
                                            Step(5), Step(6), Step(7), Step(8), NoticeOf(Notice::ZoomInverted)};
    QCOMPARE(seen, expected);
    const auto r = Compute(m.focus, {});
    QVERIFY(r);
    // The currents 300, 900, 1100 and 1900, each less 100. Without the two swaps the points would
    // be 800, 200, 1800 and 1000. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    QCOMPARE(r->points, (std::array<int, 4>{200, 800, 1000, 1800}));
    // The zoom answers themselves are never swapped.
    QCOMPARE(m.zoom[0], kAtTele);
}

void TestCollimationRules::unreadableFocusIsANoticeNotAZero() {
    // A reading needs both fmin and current as numbers. These answers are empty, an error, without
    // current, with an fmin that is no number, and without fmin.
    for (const std::string bad : {"", "ERR3", "fmin:250 fmax:8442", "fmin:x current:40", "current:40"}) {
        Machine m = At(5, Query::Focus, {kAtWide, kAtTele});
        m = Apply(m, Answer(bad)).machine;
        QCOMPARE(m.state, kNoticeShown);
        QCOMPARE(m.instruction, NoticeOf(Notice::FocusUnreadable));
        // OK reads it again, and a good answer goes on as usual.
        const Transition again = Apply(m, Ok());
        QCOMPARE(again.effects.send, Query::Focus);
        m = Apply(again.machine, Answer(Fp(10, 20))).machine;
        QCOMPARE(m.state, 5u);
        QCOMPARE(m.instruction, Step(5));
        QCOMPARE(m.focus[1], Fp(10, 20));
    }
    QVERIFY(!Compute({Fp(1, 2), "", Fp(1, 2), Fp(1, 2)}, {}));
}

void TestCollimationRules::cancelTakesNoLateAnswer() {
    // The zoom query is still out when the procedure is cancelled and started again, so its answer
    // reaches a machine at step 1 that awaits nothing.
    Machine m = At(2, Query::Zoom);
    m = Apply(m, {Input::Collimate, {}}).machine;  // cancel
    QCOMPARE(m.state, kIdle);
    m = Apply(m, {Input::Collimate, {}}).machine;  // start again
    QCOMPARE(m.state, 1u);
    const Transition late = Apply(m, Answer(kBetween));
    // Compares the whole machine, so no field may change. Had the late answer been taken, kBetween
    // would have raised the NotAtStop notice.
    QCOMPARE(late.machine, m);
    QCOMPARE(late.effects.send, Query::None);
}

void TestCollimationRules::coefficients_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("pa");
    QTest::addColumn<double>("pb");
    QTest::addColumn<double>("pc");
    QTest::addColumn<bool>("debug");
    QTest::newRow("all") << "c:1 pa:0.5 pb:-2 pc:10" << 0.5 << -2.0 << 10.0 << false;
    QTest::newRow("none") << "c:1" << 0.0 << 0.0 << 0.0 << false;
    // A value that is not a plain decimal number counts as 0. That includes the exponent form 1e3,
    // which does not become 1000.
    QTest::newRow("unreadable is 0") << "pa:x pb:1e3 pc:" << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("debug") << "pb:3 p:debug" << 0.0 << 3.0 << 0.0 << true;
}

void TestCollimationRules::coefficients() {
    QFETCH(QString, text);
    QFETCH(double, pa);
    QFETCH(double, pb);
    QFETCH(double, pc);
    QFETCH(bool, debug);
    const Coefficients c = ReadCoefficients(text.toStdString());
    // For doubles QCOMPARE allows a tiny relative difference, but against an expected 0 nothing
    // other than an exact 0 passes.
    QCOMPARE(c.pa, pa);
    QCOMPARE(c.pb, pb);
    QCOMPARE(c.pc, pc);
    QCOMPARE(c.debug, debug);
}

void TestCollimationRules::result() {
    // x = ((800 - 200) + (1800 - 1000)) / 2 = 700.
    const auto r = Compute({Fp(100, 300), Fp(100, 900), Fp(100, 1100), Fp(100, 1900)}, {0.001, -0.5, 2.25, true});
    QVERIFY(r);
    // pa times x squared is 490, pb times x is -350 and pc is 2.25, which adds up to 142.25.
    QCOMPARE(r->value, 0.001 * 700 * 700 - 0.5 * 700 + 2.25);
    QVERIFY(r->debug);
    QCOMPARE(ResultText(r->value), std::string("The result is 142.25"));
    QCOMPARE(ResultText(0), std::string("The result is 0.00"));
    QCOMPARE(PointsText(r->points), std::string("f1 = 200\rf2 = 800\rf3 = 1000\rf4 = 1800"));
}

// The rules need no application object or event loop, so none is created.
QTEST_APPLESS_MAIN(TestCollimationRules)
#include "test_collimationrules.moc"
