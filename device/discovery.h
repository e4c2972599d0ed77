#pragma once
// The device search over the system's serial ports and baud rates (Search),
// and its rules that need no port: baud lists, attempt timing, how a version
// answer is read, and the result texts. Identification of what it finds is
// device/identification.h.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/portlocks.h"
#include "device/searchorder.h"
#include "device/searchresult.h"

class SerialComms;

namespace discovery {

// What a search is limited to: the command line's "p", "b" and "recovery"
// options (read by the caller) and the window's settings.
struct SearchOptions {
    // "p": a port number (the listed port with that number) or a device name
    // (relative to /dev unless absolute); empty: every listed port, unless
    // portGiven says that "p" was there without a value (then none). Several
    // of them separated by commas are searched as the system's list would
    // be, in the order given.
    std::string port;
    bool portGiven = false;
    int baud = -1;          // "b": the only rate tried; -1: the rate list
    bool recovery = false;  // "recovery": a running library is sent to its bootloader
    bool extendedBaudRates = false;
    // Decorated names left out of a search over every listed port.
    std::vector<std::string> portsToIgnore;
    // Tried first, alone, when it is among the ports and rates searched.
    std::optional<LastDevice> lastDevice;
    // The user's stop: the search ends within a few milliseconds.
    std::function<bool()> stopRequested;
};

// Baud rates in the order they are tried.
const std::vector<int>& NormalBaudRates();    // 115200, 19200
const std::vector<int>& ExtendedBaudRates();  // 230400 down to 9600

// Answer time of the version query in attempt n (1..5): 400, 400, 800, 800, 2000 ms.
int VersionQueryTimeout(int attempt);
// Time given to the rest of an answer once its first line came in attempt n:
// n * 500 - 100 ms.
int SettleSleepMs(int attempt);

// An adapter that answers the search's version query within this time
// answers every later command within its prescribed wait (the shortest is
// 50 ms); one that takes longer has every later wait of its connection
// extended by what it took (LatencyExtensionMs).
inline constexpr int kAnswerTimeAllowanceMs = 20;
// The extension for an adapter that answered after `answeredAfterMs` (-1:
// not timed): 0 within the allowance, else the time rounded up to 10 ms.
int LatencyExtensionMs(long long answeredAfterMs);

// The version query of each attempt at one port and rate went out at
// `sentMs` (oldest first, one clock), and version answers were seen at
// `seenMs` after the last of them. A link late by more than an attempt's
// wait brings an earlier attempt's answer into a later attempt, so the first
// answer seen says little; but the adapter answers in order, so once every
// answer still due has come (AnswersDueByMs) the last one seen is the last
// query's, and its delay is how late this adapter answers. -1 without both.
long long AnswerDelayMs(const std::vector<long long>& sentMs, const std::vector<long long>& seenMs);
// Until when the answers still due may come after the first one was seen at
// `firstSeenMs`: as late after the last query as the first answer came after
// the first query (the slowest the link can be), with some slack.
long long AnswersDueByMs(const std::vector<long long>& sentMs, long long firstSeenMs);

// How long a search of a named port listens after its last attempt for a
// version answer that came too late for every attempt's wait: it cannot
// connect such an adapter, but it can say why.
inline constexpr int kLateAnswerListenMs = 2000;
// The reason of a search that heard the adapter only after its attempts:
// "the adapter answers N ms late; try -addlatency".
std::string LateAnswerReason(long long lateMs);

// How long the search waits for a running receive pass before it moves on.
inline constexpr int kReceiverIdleTimeoutMs = 1000;

enum class AnswerKind { Nothing, Adapter, Legacy };
// The first line that contains "s:" (an adapter) or the legacy banner
// "LC-540 Lens Adapter" decides.
AnswerKind ClassifyVersionAnswer(const std::vector<std::string>& lines);
// The version answer the lines hold: the first line with "s:", from there
// on (a prompt or noise before it left out); empty when there is none.
std::string VersionAnswerOf(const std::vector<std::string>& lines);

// Library version from a version answer: the decimal number after the first
// five characters of "s:C2v..", "s:CBv.." or "s:B1v.."; -1 for anything else
// (the bootloader's "s:BEv..", no answer, no number).
int ParseLibraryRevision(std::string_view answer);

// Why a search over every listed port leaves a port alone without opening
// it: an active system console, or a live lock file of another program
// (for the log, with the lock file's pid). Empty when the port may be tried.
std::string PortSkipReason(const std::string& devicePath, const PortLockPaths& paths);

// The reason an open failed, with a hint about the dialout group when the
// system refused access.
std::string DescribeOpenError(const std::string& error);

// Searches the ports and rates of `options` over the engine, on the calling
// thread (the device runner); the found port is kept open (the engine's
// checker re-opens it after a loss). Not run when a search runs already or
// the engine is ending: an empty result.
SearchResult Search(SerialComms& engine, const SearchOptions& options);

}  // namespace discovery
