#pragma once
// The debug log's traffic lines: what went out ("Tx>>>:") and what came in
// ("Rx<<<:" with a hex dump of the bytes), each with its time stamp. Pure
// text: the engine decides when a line is written and at which level.
#include <string>

namespace trafficlog {

// A command as sent: its CR and LF left out, padded to 80 characters, then
// "@ time:" and `seconds` with six decimals.
std::string TransmitLine(const std::string& command, double seconds);
// A received line as read (`rawText` without its terminating CR): the text
// without CR and LF padded to 40 characters, the hex dump of its bytes and
// the CR (at most 100 bytes shown), padded to 80, then the time stamp.
std::string ReceiveLine(const std::string& rawText, double seconds);

}  // namespace trafficlog
