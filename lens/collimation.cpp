/*
 * Feeds button presses and query answers as events into the collimation state machine and carries
 * out the effects it returns. Apply is the centre: it stores the new machine, tells listeners and,
 * if a reading is wanted, calls Ask, whose completion comes back into Apply as an Answer event.
 * m_generation ties each completion to its query, so an outdated one is dropped.
 */
#include "lens/collimation.h"

#include "device/answerwait.h"

#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"

namespace TOVLensController {

namespace {

// Each query of the procedure gets a second for its one answer line.
constexpr int kAnswerMs = 1000;

}  // namespace

CollimationControl::CollimationControl(CommandChannel& channel, DeviceRunner& runner, Host host)
    : m_channel(channel), m_runner(runner), m_host(std::move(host)) {}

CollimationControl::~CollimationControl() {
    // The query's completion captures this object, so one still under way is cancelled before the
    // object goes.
    if (m_query) m_query->Cancel();
}

void CollimationControl::Collimate() {
    // Permission is asked only for a start, so a running procedure can still be cancelled when the
    // lens no longer allows it.
    if (!Running() && !m_host.allowed()) return;
    if (!Running()) {
        // The zoom ends are fixed for the whole run before the first event, since each zoom answer
        // is compared with them.
        const auto [wide, tele] = m_host.zoomRange();
        m_state.machine.minZoom = wide;
        m_state.machine.maxZoom = tele;
        m_state.result.reset();
    }
    Apply({collimation::Input::Collimate, {}});
}

void CollimationControl::Confirm() { Apply({collimation::Input::Ok, {}}); }

void CollimationControl::Cancel() {
    if (!Running()) return;
    Apply({collimation::Input::Cancel, {}});
}

void CollimationControl::Apply(const collimation::Event& e) {
    const bool wasAwaiting = m_state.machine.awaiting != collimation::Query::None;
    collimation::Transition t = collimation::Apply(m_state.machine, e);
    if (wasAwaiting && t.machine.awaiting == collimation::Query::None && e.input != collimation::Input::Answer) {
        // Cancelled while a query was on its way: its answer is not taken.
        ++m_generation;
        if (m_query) m_query->Cancel();
    }
    m_state.machine = std::move(t.machine);
    if (t.effects.learnFocusStops) m_host.learnFocusStops();
    if (t.effects.focusControl) ++m_state.focusRequests;
    std::optional<collimation::Result> finished;
    if (t.effects.finished) {
        const std::string params = m_host.lensParameters();
        // Reads the focus answers from the machine stored above. If one of them cannot be read
        // there is no result, and neither the log line nor ResultReady follows.
        finished = collimation::Compute(m_state.machine.focus, collimation::ReadCoefficients(params));
        m_state.result = finished;
        if (finished) {
            const auto& p = finished->points;
            m_host.log("Collimation: f1 = " + std::to_string(p[0]) + ", f2 = " + std::to_string(p[1]) +
                           ", f3 = " + std::to_string(p[2]) + ", f4 = " + std::to_string(p[3]) + "; " +
                           collimation::ResultText(finished->value),
                       3);
        }
    }
    // Sent before the query and before ResultReady, so a listener to the result already finds it
    // in the state.
    emit StateChanged(m_state);
    if (t.effects.send != collimation::Query::None) Ask(t.effects.send);
    if (finished) emit ResultReady(*finished);
}

void CollimationControl::Ask(collimation::Query q) {
    const std::string command =
        q == collimation::Query::Zoom ? commands::ZoomPositionQuery() : commands::FocusPositionQuery();
    const commands::AnswerForm form =
        q == collimation::Query::Zoom ? commands::AnswerForm::ZoomPosition : commands::AnswerForm::FocusRange;
    // If this query is number 3 and a cancel raises the count to 4, its completion finds 3 against
    // 4 and stops.
    const unsigned generation = ++m_generation;
    m_query = m_runner.Submit<std::string>(
        q == collimation::Query::Zoom ? "collimation zoom reading" : "collimation focus reading",
        std::function<std::string(OperationContext&)>([channel = &m_channel, command, form](OperationContext& ctx) {
            if (ctx.Cancelled()) return std::string();
            // The answer is read by its form: a lens-status report that the
            // zoom just turned can come first ("@:105mm,...") and would be
            // taken for the zoom's reading. None within the time: no reading.
            AnswerWaitOptions options;
            options.cancelled = [&ctx] { return ctx.Cancelled(); };
            return AskForAnswer(*channel, command, form, kAnswerMs, options).value_or(std::string());
        }),
        std::function<void(std::string)>([this, generation](std::string answer) {
            if (generation != m_generation) return;
            // Let go before Apply, which may submit the next query and store it in m_query;
            // resetting afterwards would drop that one.
            m_query.reset();
            Apply({collimation::Input::Answer, std::move(answer)});
        }));
}

}  // namespace TOVLensController
