#pragma once
// The chain scan as a walk over the wire: depth first through the tree of
// adapters from the one on the computer's port, with the rules of
// device/chainscan.h. It is written against ScanLink, the few exchanges it
// needs, so that it runs as one operation on the device's runner (which
// implements ScanLink over the wire session) and can be tried against the
// simulator's chains without a window.
#include <string>
#include <vector>

#include "device/chainscan.h"
#include "device/commands.h"

namespace chainscan {

// Where the walk is: the adapter it turns to next, at `depth`, reached
// through the ports of `path` (RouteCommands' path; empty for the computer's
// adapter), and how many adapters it has identified so far.
struct ScanProgress {
    int depth = 0;
    std::vector<int> path;
    int adaptersFound = 0;

    bool operator==(const ScanProgress&) const = default;
};

class ScanLink {
public:
    virtual ~ScanLink() = default;
    // Sends `command` and returns the first answer line that fits `form`;
    // "" when none came within `timeoutMs`.
    virtual std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) = 0;
    // Makes the addressed adapter leave its library for the bootloader and
    // take the working response mode ("\rex" until "In bootloader", then
    // "\rrm 0,1" until "OK").
    virtual void EnterBootloader() = 0;
    // Identifies the addressed adapter into a fresh record (its library name
    // is the walk's to ask).
    virtual Identity Identify() = 0;
    // One of the scan's notes or identity lines, for the debug log.
    virtual void Log(const std::string& line) = 0;
    // Whether the scan is to end, asked before every exchange. Once it has
    // said so the walk sends one more command, the one that cuts routing
    // back to depth 0, which the link must still let through.
    virtual bool StopRequested() = 0;
    // The walk turns to another adapter, before it asks it anything.
    virtual void Progress(const ScanProgress& progress) { (void)progress; }
};

struct ScanOutcome {
    enum class End {
        Finished,              // the whole tree was walked, routing is back at depth 0
        RootWithoutPortQuery,  // the computer's adapter knows no "qp": nothing was scanned
        Stopped,               // StopRequested ended it; routing was cut back to depth 0
    };
    End end = End::Finished;
    std::vector<ScannedAdapter> adapters;  // in the order reached
};

// Logged when a stop ends the scan early.
inline constexpr std::string_view kStoppedText = "(Scanning stopped)";

// The scan: every adapter reached is identified and logged (IdentityLines),
// and the adapters behind it are tried port by port, except the port it is
// reached through. An adapter without "qp" or without routing ends its own
// branch only; a port where nothing answers identification costs only the
// identification's waits.
ScanOutcome ScanAllDevices(ScanLink& link);

}  // namespace chainscan
