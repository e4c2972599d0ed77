/*
 * Holds the collimation procedure as a state machine without ports or widgets, and the arithmetic
 * on its readings. Apply takes a machine and an event, lets a Handler change the machine, and
 * returns it with the effects the caller must carry out. Even states read the zoom and odd ones
 * from 3 on read the focus, in two passes that end at 5 and 9. A bad reading leads to a notice
 * that remembers where to go on. The four focus answers then go through Compute.
 */
#include "lens/collimationrules.h"

#include <cstdio>
#include <utility>

#include "base/numbers.h"
#include "device/commands.h"

namespace TOVLensController::collimation {

namespace {

const char* const kFocusStepText =
    "Use the focus controls below to focus on the optical target. Page up/down keys will move a large step, left "
    "and right arrows are for fine adjustment, or use the mouse to drag the focus pointer. Press OK when done.";

// The result looks into the caller's characters, so these must outlive it; blank text gives an
// empty view.
std::string_view Trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The zoom answer is at one end of the lens's zoom range.
bool AtStop(const Machine& m, std::string_view answer) {
    // The zoom part is kept by name: the trimmed view looks into it.
    const std::string zoom = ZoomPart(answer);
    const std::string_view z = Trimmed(zoom);
    // Compared as text: "105mm " matches "105mm", but "105.0mm" does not.
    return z == Trimmed(m.minZoom) || z == Trimmed(m.maxZoom);
}

// The first zoom of a pass was taken at the tele end.
bool StartedAtTele(const Machine& m, const std::string& firstZoom) {
    const std::string zoom = ZoomPart(firstZoom);
    return Trimmed(zoom) == Trimmed(m.maxZoom);
}

// Made for one event: it changes the caller's machine in place and gathers the effects, which Done
// hands out at the end.
class Handler {
public:
    explicit Handler(Machine& m) : m(m) {}

    // Runs the handler of the current state; `resuming` is true only for
    // the state entered from a notice.
    void Enter(bool resuming) {
        switch (m.state) {
            case 1:
                m.instruction = StepText(1);
                break;
            case 2:
            case 4:
            case 6:
            case 8:
                // The zoom stop reached by the step before; the focusing steps
                // after the first switch the focus control on beforehand.
                if (m.state != 2) e.focusControl = true;
                Send(Query::Zoom);
                break;
            // `resuming` makes no difference here: going back to 3 after a wrong zoom in step 4
            // reads the focus again, and its answer brings back the step's text.
            case 3:
            case 7:
                Send(Query::Focus);
                break;
            case 5:
            case kLastStep:
                // After an inversion notice the pass ends without another reading, which would
                // overwrite one of the two exchanged answers.
                if (resuming) {
                    EndOfPass();
                } else {
                    Send(Query::Focus);
                }
                break;
            case kNoticeShown:
                break;
            case kResume: {
                // Raise stores only steps from 1 to 9 as recoveryState, so this inner Enter cannot
                // come back to kResume.
                const bool reads = m.recoveryReads;
                m.state = m.recoveryState;
                Enter(!reads);
                break;
            }
            default:
                Idle();
                break;
        }
    }

    // The awaited answer.
    void Answer(const std::string& answer) {
        // Cleared before any return below, since Ok is ignored while a reading is awaited and a
        // notice could not be confirmed.
        const Query was = std::exchange(m.awaiting, Query::None);
        const unsigned s = m.state;
        if (was == Query::Zoom) {
            const int k = static_cast<int>(s / 2) - 1;  // 2 -> 0, 4 -> 1, 6 -> 2, 8 -> 3
            m.zoom[k] = answer;
            const unsigned back = s - 1;  // the step whose zoom was wrong
            if (!AtStop(m, answer)) return Raise(Notice::NotAtStop, back, false);
            // Steps 4 and 8 close a pair, so their zoom must differ from the one before: "105mm"
            // in both zoom[0] and zoom[1] raises the notice. Step 6 opens a new pair and is not
            // compared.
            if ((s == 4 || s == 8) && ZoomPart(m.zoom[k]) == ZoomPart(m.zoom[k - 1]))
                return Raise(Notice::ZoomNotChanged, back, false);
            e.learnFocusStops = true;
            if (s == 2) e.focusControl = true;
            m.instruction = StepText(s);
        } else if (was == Query::Focus) {
            const int k = static_cast<int>(s - 3) / 2;  // 3 -> 0, 5 -> 1, 7 -> 2, 9 -> 3
            m.focus[k] = answer;
            // Resumes at the same state with a new reading, so only this focus query is repeated.
            if (!FocusPoint(answer)) return Raise(Notice::FocusUnreadable, s, true);
            if (s == 3 || s == 7) {
                m.instruction = StepText(s);
                return;
            }
            // Here k is 1 or 3, the second reading of a pass. If its first zoom was the tele end,
            // the answers are exchanged so that the wide end's comes first, as Compute's
            // differences expect.
            if (StartedAtTele(m, m.zoom[k - 1])) {
                std::swap(m.focus[k - 1], m.focus[k]);
                return Raise(Notice::ZoomInverted, s, false);
            }
            EndOfPass();
        }
    }

    Effects Done() { return e; }

private:
    void Send(Query q) {
        m.awaiting = q;
        e.send = q;
    }

    // State 5 closes the first pass and asks for the close-up lens; the other caller, state 9,
    // ends the run. Idle keeps the focus answers, which the controller needs for the result.
    void EndOfPass() {
        if (m.state == 5) {
            m.instruction = StepText(5);
            return;
        }
        Idle();
        e.finished = true;
    }

    // The state is parked in kNoticeShown until Ok. NoticeText has a text for each Notice passed
    // here, so it can be dereferenced.
    void Raise(Notice code, unsigned resumeAt, bool reads) {
        m.recoveryState = resumeAt;
        m.recoveryReads = reads;
        m.instruction = *NoticeText(static_cast<int>(code));
        m.state = kNoticeShown;
    }

    void Idle() {
        m.state = kIdle;
        m.awaiting = Query::None;
        m.instruction.clear();
    }

    Machine& m;
    Effects e;
};

}  // namespace

std::optional<std::string> NoticeText(int code) {
    switch (static_cast<Notice>(code)) {
        case Notice::ZoomInverted:
            return "You have your zoom directions inverted. The program will automatically compensate. Press OK to "
                   "continue.";
        case Notice::ZoomNotChanged:
            return "Error: You did not change the zoom. Press OK to try again.";
        case Notice::NotAtStop:
            return "Error: You have not zoomed to one of the stops. Press OK to try again.";
        case Notice::FocusUnreadable:
            return "Error: The lens did not tell its focus position. Press OK to read it again.";
    }
    // Reached for a number that is no known notice, since the cast itself checks nothing.
    return std::nullopt;
}

// States run to 9 but the steps shown end at 8; any number outside 1 to 8 gives an empty text.
std::string StepText(unsigned step) {
    const std::string head = "Step " + std::to_string(step) + " of 8: ";
    switch (step) {
        case 1:
            return head +
                   "Place the optical target at 1 meter, zoom fully in, and make sure the close-up lens is not "
                   "attached. Press OK when done.";
        case 3:
        case 7:
            return head + "Zoom the lens fully out. Press OK when done.";
        case 5:
            return head + "Attach the close-up lens and zoom fully in. Press OK when done.";
        case 2:
        case 4:
        case 6:
        case 8:
            return head + kFocusStepText;
        default:
            return {};
    }
}

// Works on its own copy, so the caller's machine stays unchanged until it stores the returned one.
Transition Apply(Machine m, const Event& event) {
    Handler h(m);
    switch (event.input) {
        case Input::Collimate:
            // The same input starts from idle and stops from any other state. Idle is no numbered
            // step, so Enter falls to its default branch and clears the instruction.
            m.awaiting = Query::None;
            m.state = m.state == kIdle ? 1 : kIdle;
            h.Enter(false);
            break;
        case Input::Cancel:
            m.state = kIdle;
            h.Enter(false);
            break;
        case Input::Ok:
            // Nothing to confirm while idle or while a reading is on its way.
            if (m.state == kIdle || m.awaiting != Query::None) break;
            // Relies on the numbering: 8 goes on to kLastStep, and kResume must directly follow
            // kNoticeShown for a confirmed notice to resume.
            ++m.state;
            h.Enter(false);
            break;
        case Input::Answer:
            if (m.awaiting == Query::None) break;  // cancelled meanwhile
            h.Answer(event.answer);
            break;
    }
    return {std::move(m), h.Done()};
}

// "105mm,f4" gives "105mm"; an answer without a comma is returned whole.
std::string ZoomPart(std::string_view answer) {
    const std::size_t comma = answer.find(',');
    return std::string(comma == std::string_view::npos ? answer : answer.substr(0, comma));
}

// The position counted from fmin: fmin 100 and current 350 give 250. Both fields must be readable
// whole numbers, or there is no point.
std::optional<int> FocusPoint(std::string_view answer) {
    const auto fmin = ParseDecimalInt(commands::GetField("fmin:", answer));
    const auto current = ParseDecimalInt(commands::GetField("current:", answer));
    if (!fmin || !current) return std::nullopt;
    return *current - *fmin;
}

Coefficients ReadCoefficients(std::string_view parameters) {
    const auto read = [&](std::string_view key) {
        // A coefficient that is absent or unreadable counts as 0, so its term drops out of the
        // result.
        return ParseDecimalFraction(commands::GetField(key, parameters)).value_or(0.0);
    };
    Coefficients c;
    c.pa = read("pa:");
    c.pb = read("pb:");
    c.pc = read("pc:");
    c.debug = parameters.find("p:debug") != std::string_view::npos;
    return c;
}

std::optional<Result> Compute(const std::array<std::string, 4>& focusAnswers, const Coefficients& c) {
    Result r;
    for (std::size_t k = 0; k < focusAnswers.size(); ++k) {
        const auto p = FocusPoint(focusAnswers[k]);
        if (!p) return std::nullopt;
        r.points[k] = *p;
    }
    const auto& f = r.points;
    // The mean of the two passes' focus shifts. Points 100, 160, 100, 180 give (60 + 80) / 2 = 70;
    // with pa 0.01, pb 0.5 and pc 1 the value is 49 + 35 + 1 = 85. The casts make each subtraction
    // one of doubles, so it cannot overflow int.
    const double x = ((static_cast<double>(f[1]) - f[0]) + (static_cast<double>(f[3]) - f[2])) / 2.0;
    r.value = c.pa * x * x + c.pb * x + c.pc;
    r.debug = c.debug;
    return r;
}

std::string ResultText(double value) {
    char buf[64];
    // Rounds to two decimals, 3.14159 to 3.14; a value too long for the buffer is cut off, not
    // written past its end.
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return std::string("The result is ") + buf;
}

std::string PointsText(const std::array<int, 4>& points) {
    std::string s;
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The carriage return stands between entries only, as in "f1 = 100\rf2 = 160", with none
        // at the end.
        if (k) s += '\r';
        s += "f" + std::to_string(k + 1) + " = " + std::to_string(points[k]);
    }
    return s;
}

}  // namespace TOVLensController::collimation
