#pragma once
// The one way tests reach into the engine: its command lock, the flags of a
// command and a receive pass, and what a search and an identification would
// record, so a test can watch the engine's inner steps and start from a state
// without playing the whole exchange that leads there.
#include "device/serialcomms.h"

#include <mutex>
#include <string>

struct SerialCommsTestAccess {
    static std::mutex& CommandLock(SerialComms& comms) { return comms.m_commandLock; }
    // As after a successful search: the checker keeps the port open.
    static void SetDeviceFound(SerialComms& comms, bool found) { comms.m_portShouldBeOpen = found; }
    // The target of the current wait ("" or prefixes separated by "/").
    static std::string ResponseTarget(SerialComms& comms) { return comms.GetResponseString(); }
    // As identification records it.
    static void SetUnitSerialNumber(SerialComms& comms, const std::string& serial) {
        comms.SetUnitSerialNumber(serial);
    }
    static bool CommandInProgress(const SerialComms& comms) { return comms.CommandInProgress(); }
    static bool ReceiveDone(const SerialComms& comms) { return comms.ReceiveDone(); }
    static bool InReceivePass(const SerialComms& comms) { return comms.InReceivePass(); }
    // Received bytes go to a wire session's stream, not to lines.
    static bool Streaming(const SerialComms& comms) { return comms.m_streaming.load(); }
};
