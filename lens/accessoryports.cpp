/*
 * Turns the user's port and master choices into adapter commands, and the adapter's flags word
 * into the state shown. Both ways meet in SetState, which emits only on a real change; commands go
 * through Send to the runner, which asks the adapter later. HandleFlags raises
 * m_disableGPIOUpdates around its emit, so a listener that calls back into Select or SetMaster
 * sends nothing.
 */
#include "lens/accessoryports.h"

#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"

namespace TOVLensController {

namespace {

// The adapter answers a port or master command within a second; the answer
// itself says nothing the program uses.
constexpr int kAnswerMs = 1000;

int SettingOf(PortSelection s) {
    switch (s) {
        case PortSelection::Low:
            return 0;
        case PortSelection::High:
            return 1;
        case PortSelection::Input:
            return 2;
    }
    return 0;
}

}  // namespace

AccessoryPorts::AccessoryPorts(CommandChannel& channel, DeviceRunner& runner) : m_channel(channel), m_runner(runner) {}

void AccessoryPorts::Select(Port port, PortSelection selection) {
    if (m_disableGPIOUpdates.load()) return;
    AccessoryPortsState s = m_state;
    (port == RA0 ? s.ra0 : s.ra1) = selection;
    // The choice is shown before the adapter has it; picking the same one again emits nothing but
    // still sends.
    SetState(s);
    Send(commands::SetAccessoryPort(port, SettingOf(selection)), "accessory port");
}

void AccessoryPorts::SetMaster(bool on) {
    if (m_disableGPIOUpdates.load()) return;
    AccessoryPortsState s = m_state;
    s.master = on;
    SetState(s);
    Send(commands::MasterMode(on), "master mode");
}

void AccessoryPorts::HandleFlags(std::uint32_t word) {
    const FlagsView v = DecodeFlags(word);
    AccessoryPortsState s;
    s.ra0 = v.ra0;
    s.ra1 = v.ra1;
    s.ra0High = v.ra0High;
    s.ra1High = v.ra1High;
    s.master = (word & commands::kFlagMaster) != 0;
    m_disableGPIOUpdates = true;
    SetState(s);
    m_disableGPIOUpdates = false;
}

void AccessoryPorts::Send(const std::string& command, const char* name) {
    ++m_queued;
    // The operation runs later, so it holds its own copy of the command and a pointer to the
    // channel, which must still exist then.
    m_runner.Submit(name, [channel = &m_channel, command](OperationContext& ctx) {
        if (!ctx.Cancelled()) channel->AskLine(command, kAnswerMs);
    });
}

void AccessoryPorts::SetState(const AccessoryPortsState& s) {
    if (s == m_state) return;
    m_state = s;
    emit StateChanged(m_state);
}

}  // namespace TOVLensController
