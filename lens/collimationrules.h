#pragma once
// The collimation procedure as a pure state machine: the user places an
// optical target at 1 metre and focuses on it at both ends of the zoom
// range, first without and then with a close-up lens. After each step the
// procedure reads the zoom or focus position, checks that the user really
// went to an end stop and really changed the zoom, swaps the two focus
// readings of a pass when the user zoomed the other way round, and at the
// end works out the four focus points and the result.
//
// The machine does not talk to the adapter: a transition says which query
// to send ("id" or "fp") and the controller feeds the answer back as an
// event. While an answer is awaited, OK does nothing; a cancel (the same
// button as the start, a lens detection, another lens chosen, a removed
// lens) returns to idle from any state, and an answer that comes after it
// is not taken.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace TOVLensController::collimation {

// States: 0 idle, 1 to 9 the steps (9: the last focus reading), 10 an error
// or notice is shown, 11 resume after it (passed through at once).
inline constexpr unsigned kIdle = 0;
inline constexpr unsigned kLastStep = 9;
inline constexpr unsigned kNoticeShown = 10;
inline constexpr unsigned kResume = 11;

// What the instruction label says when something went wrong.
enum class Notice {
    ZoomInverted = -1,     // the first zoom of a pass was the tele end: compensated
    ZoomNotChanged = -2,   // the "zoom fully out" reading equals the one before it
    NotAtStop = -3,        // a zoom reading at neither end (also an empty answer)
    FocusUnreadable = -4,  // a focus answer without a readable "fmin:" and "current:"
};
// The label text of `code`; nullopt for a code that is not a notice.
std::optional<std::string> NoticeText(int code);
// The instruction of step 1 to 8.
std::string StepText(unsigned step);

// The query the procedure is waiting for, or sends now.
enum class Query { None, Zoom, Focus };  // "id", "fp"

struct Machine {
    unsigned state = kIdle;
    // Where OK on a notice goes, and whether that resume reads the focus
    // again (after an unreadable answer) or takes the notice's reading as it
    // stands (after the inverted-zoom swap).
    unsigned recoveryState = kIdle;
    bool recoveryReads = false;
    Query awaiting = Query::None;
    // The lens's zoom range ends, from the focal range answer ("24mm", "105mm").
    std::string minZoom, maxZoom;
    // The raw answers: zoom at the ends of steps 1, 3, 5, 7, focus at the ends
    // of steps 2, 4, 6, 8. After compensation focus[0] and focus[2] are the
    // wide end, focus[1] and focus[3] the tele end; 0 and 1 without, 2 and 3
    // with the close-up lens. Kept until the next run overwrites them.
    std::array<std::string, 4> zoom, focus;
    std::string instruction;

    bool Running() const { return state != kIdle; }
    bool operator==(const Machine&) const = default;
};

enum class Input {
    Collimate,  // the "Collimate Lens" / "Cancel Collimation" button
    Ok,         // the confirmation button
    Cancel,     // a lens detection, another lens chosen, the lens removed
    Answer,     // the answer to the query awaited ("" after a time-out)
};
struct Event {
    Input input = Input::Ok;
    std::string answer;
};

// What the controller does after a transition.
struct Effects {
    Query send = Query::None;
    // Learn the focus range ("la") and clear the focus control's
    // need-to-learn flag: after every accepted zoom reading.
    bool learnFocusStops = false;
    // Switch the focus control on and give the focus slider the keyboard
    // focus: before every focusing step.
    bool focusControl = false;
    // The last reading is in: the four points and the result are ready.
    bool finished = false;
};

struct Transition {
    Machine machine;
    Effects effects;
};

// The machine after `event`.
Transition Apply(Machine machine, const Event& event);

// ---- readings --------------------------------------------------------------

// The part of a zoom answer before its first comma (all of it without one).
std::string ZoomPart(std::string_view answer);
// The focus point of an "fp" answer: its "current:" minus its "fmin:";
// nullopt when either is missing or not an integer.
std::optional<int> FocusPoint(std::string_view answer);

// The lens list's parameter text for the procedure: "pa:", "pb:", "pc:"
// (decimal, 0 when missing or unreadable) and "p:debug".
struct Coefficients {
    double pa = 0, pb = 0, pc = 0;
    bool debug = false;
};
Coefficients ReadCoefficients(std::string_view parameters);

// The outcome shown at the end: the four focus points f1..f4 and the result.
struct Result {
    std::array<int, 4> points{};
    double value = 0;
    bool debug = false;
};
// The result of a finished run. The formula is the program's own: the mean
// shift of focus between the wide and the tele end, taken without and with
// the close-up lens,
//     x = ((f2 - f1) + (f4 - f3)) / 2        (encoder counts)
// put through the lens's quadratic
//     result = pa * x^2 + pb * x + pc.
// A lens that tracks focus perfectly over its zoom range has x = 0, so the
// result is pc. Nullopt when a focus answer cannot be read (the machine
// never finishes with one).
std::optional<Result> Compute(const std::array<std::string, 4>& focusAnswers, const Coefficients& c);
// "The result is " and the value with two decimals.
std::string ResultText(double value);
// "f1 = " f1 CR "f2 = " f2 CR "f3 = " f3 CR "f4 = " f4.
std::string PointsText(const std::array<int, 4>& points);

}  // namespace TOVLensController::collimation
