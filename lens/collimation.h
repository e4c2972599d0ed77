#pragma once
// The collimation procedure's controller: the state machine of
// lens/collimationrules.h driven by the window's two buttons, its zoom and
// focus queries run as operations on the runner (the main thread never
// waits for them), its readings and instruction as this controller's state.
// A lens detection, another lens chosen or the lens removed cancels it; an
// answer that comes after a cancel is dropped.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lens/collimationrules.h"

class CommandChannel;
class DeviceRunner;
class Operation;

namespace TOVLensController {

struct CollimationState {
    collimation::Machine machine;
    // Goes up each time the procedure wants the focus control on and the
    // focus slider to have the keyboard.
    int focusRequests = 0;
    // The last finished run's points and result (shown, never sent or stored).
    std::optional<collimation::Result> result;
    bool operator==(const CollimationState&) const = default;
};

class CollimationControl : public QObject {
    Q_OBJECT
public:
    struct Host {
        // The chosen lens's list entry allows collimation ("c:1").
        std::function<bool()> allowed;
        // The chosen lens's parameter text (after "::" in its list line).
        std::function<std::string()> lensParameters;
        // The wide and tele ends of the lens's zoom range ("24mm", "105mm").
        std::function<std::pair<std::string, std::string>()> zoomRange;
        // Learn the focus range ("la") with the focus control's need-to-learn flag cleared.
        std::function<void()> learnFocusStops;
        std::function<void(const std::string& text, int level)> log;
    };
    CollimationControl(CommandChannel& channel, DeviceRunner& runner, Host host);
    ~CollimationControl() override;

    const CollimationState& State() const { return m_state; }
    bool Running() const { return m_state.machine.Running(); }

    // "Collimate Lens" (only for a lens that allows it) or "Cancel Collimation".
    void Collimate();
    // "OK": the next step, or back into the procedure after a notice.
    void Confirm();
    // A lens detection, another lens chosen, the lens removed.
    void Cancel();

signals:
    void StateChanged(const CollimationState& state);
    // A run has finished: the points and the result to show.
    void ResultReady(const collimation::Result& result);

private:
    void Apply(const collimation::Event& e);
    void Ask(collimation::Query q);

    CommandChannel& m_channel;
    DeviceRunner& m_runner;
    Host m_host;
    CollimationState m_state;
    // Answers of an earlier query (before a cancel) are not this one's.
    unsigned m_generation = 0;
    std::shared_ptr<Operation> m_query;
};

}  // namespace TOVLensController
