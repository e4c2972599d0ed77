#pragma once
// The accessory ports RA0 and RA1 (driven low or high, or switched to input,
// for example to work a shutter) and the adapter's master mode. The user's
// choice goes to the adapter as an operation on the runner; what the ports
// are, the adapter says in its flags word, which sets the state here without
// sending anything back.
#include <QObject>

#include <atomic>
#include <cstdint>

#include "lens/lensrules.h"

class CommandChannel;
class DeviceRunner;

namespace TOVLensController {

struct AccessoryPortsState {
    // The selection of each port's low / high / input choice.
    PortSelection ra0 = PortSelection::Low, ra1 = PortSelection::Low;
    // The levels the adapter reported; "Low" until its first flags report.
    bool ra0High = false, ra1High = false;
    // The adapter is the master unit (the check box).
    bool master = false;
    bool operator==(const AccessoryPortsState&) const = default;
};

class AccessoryPorts : public QObject {
    Q_OBJECT
public:
    // A port's number in the command: 0 is RA0, 1 is RA1.
    enum Port { RA0 = 0, RA1 = 1 };

    AccessoryPorts(CommandChannel& channel, DeviceRunner& runner);

    const AccessoryPortsState& State() const { return m_state; }

    // The user chose `selection` for `port`: the adapter is told unless a
    // flags report is setting the selection now. The level shown changes
    // only with the adapter's next flags report.
    void Select(Port port, PortSelection selection);
    // The user ticked or cleared "Master Unit".
    void SetMaster(bool on);
    // The adapter's flags word: the levels, each port's selection (input, or
    // its level) and the master mode, none of it echoed to the adapter.
    void HandleFlags(std::uint32_t word);

    // While set, a selection sends nothing: the flags report sets it around
    // its own changes, since the window's controls follow them.
    bool GpioUpdatesDisabled() const { return m_disableGPIOUpdates.load(); }
    // Commands that reached the adapter's queue (tests).
    int CommandsQueued() const { return m_queued; }

signals:
    void StateChanged(const AccessoryPortsState& state);

private:
    void Send(const std::string& command, const char* name);
    void SetState(const AccessoryPortsState& s);

    CommandChannel& m_channel;
    DeviceRunner& m_runner;
    AccessoryPortsState m_state;
    std::atomic<bool> m_disableGPIOUpdates{false};
    int m_queued = 0;
};

}  // namespace TOVLensController
