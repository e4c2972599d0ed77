#pragma once
// The one way tests reach into the engine: its command lock and the flag that
// a device search would set, so a test can start from a state without playing
// the whole exchange that leads there.
#include "device/serialcomms.h"

#include <mutex>
#include <string>

struct SerialCommsTestAccess {
    static std::recursive_mutex& CommandLock(SerialComms& comms) { return comms.m_commandLock; }
    // As after a successful search: the checker keeps the port open.
    static void SetDeviceFound(SerialComms& comms, bool found) { comms.m_portShouldBeOpen = found; }
    // The target of the current wait ("" or prefixes separated by "/").
    static std::string ResponseTarget(SerialComms& comms) { return comms.GetResponseString(); }
};
