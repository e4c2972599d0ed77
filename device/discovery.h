#pragma once
// Rules of the device search and identification that need no port: baud
// lists, attempt timing, how a version answer is read, and the result texts.
// SerialComms::DetectLensController and GetBasicInfo (device/discovery.cpp)
// are built from these.
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// Baud rates in the order they are tried.
const std::vector<int>& NormalBaudRates();    // 115200, 19200
const std::vector<int>& ExtendedBaudRates();  // 230400 down to 9600

// Answer time of the version query in attempt n (1..5): 400, 400, 800, 800, 2000 ms.
int VersionQueryTimeout(int attempt);
// Time given to the rest of an answer once its first line came in attempt n:
// n * 500 - 100 ms.
int SettleSleepMs(int attempt);

// How long the search waits for a running receive pass before it moves on.
inline constexpr int kReceiverIdleTimeoutMs = 1000;

enum class AnswerKind { Nothing, Adapter, Legacy };
// The first line that contains "s:" (an adapter) or the legacy banner
// "LC-540 Lens Adapter" decides.
AnswerKind ClassifyVersionAnswer(const std::vector<std::string>& lines);

// Library version from a version answer: the decimal number after the first
// five characters of "s:C2v..", "s:CBv.." or "s:B1v.."; -1 for anything else
// (the bootloader's "s:BEv..", no answer, no number).
int ParseLibraryRevision(std::string_view answer);

// "None", then ": On Port <name>" when a port was given and " At <baud> Baud"
// when a baud rate was given (baud -1: none given).
std::string NoneResult(bool portGiven, const std::string& portName, int baud);

// The reason an open failed, with a hint about the dialout group when the
// system refused access.
std::string DescribeOpenError(const std::string& error);

}  // namespace discovery
