#pragma once
// The lens data block of a report: what the adapter tells about the attached
// lens at that moment (its focus range learnt afresh, zoom range, status and
// the lens ID from the challenge exchange) and the focus scale the window
// shows, as plain text and then enciphered.
//
// The read is one exchange with the adapter, kept in ReadLensData alone: it
// runs as one operation on the adapter's runner.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CommandChannel;

namespace report {

// What the read needs around it: the background poll held off for its whole
// length, and the focus range read the way the focus control reads it (which
// also keeps it there). Called from the read, on the runner: what belongs to
// the main thread the host hands over there.
class LensDataHost {
public:
    virtual ~LensDataHost() = default;
    virtual void HoldOffBackgroundQueries() = 0;
    virtual void RestartBackgroundQueries() = 0;
    // The learn's "DONE" line belongs to this read: whoever else handles
    // learn-complete lines leaves that one alone, whenever it reaches them (a
    // command of theirs in the middle of this exchange would take one of its
    // answers). Released when no "DONE" came.
    virtual void ClaimLearnComplete() = 0;
    virtual void ReleaseLearnComplete() = 0;
    virtual QString ReadFocusRange() = 0;
    // The debug log: lines that came while an answer was awaited.
    virtual void Log(const std::string& text, int level) = 0;
};

// The adapter's answers, as they came ("" for none).
struct LensDataReading {
    QString focusRange;  // "fmin:250 fmax:8442 current:8392"
    QString zoomRange;   // the "dz" answer
    QString lensStatus;  // the "ls" answer
    // The lens ID once unmasked; none when the "x2" answer does not read.
    std::optional<std::uint32_t> lensId;
};

// The challenge of a "gu" answer: the hexadecimal number after its first
// four characters, low 16 bits; 0 when the answer is shorter, an error
// answer, or that text is not hexadecimal.
std::uint16_t ChallengeFromAnswer(const std::string& answer);
// The lens ID of an "x2" answer to the response for `challenge`: the
// hexadecimal number after its first four characters, exclusive-or the
// challenge algorithm applied twice; none when it does not read (an error
// answer included).
std::optional<std::uint32_t> LensIdFromAnswer(const std::string& answer, std::uint16_t challenge);

// Learns the focus range (the focus moves end to end, up to 8 s), then the
// zoom range, the status, the lens ID handshake and the focus range, with the
// poll held off throughout.
LensDataReading ReadLensData(CommandChannel& channel, LensDataHost& host);

// One stop of the focus scale as the window draws it.
struct ScaleStop {
    bool labelled = false;
    bool infinity = false;
    QString label;
    int position = 0;  // slider units
};

struct LensDataInput {
    QString selectedLens;  // the window's current lens name
    LensDataReading reading;
    std::vector<ScaleStop> stops;
    bool metric = true;
};

// fmax - fmin of a focus range answer, read with the field reader as
// decimal integers; the first that does not read and every one after it
// count as 0.
long long FocusCounts(const QString& focusRange);
QString LensDataPlainText(const LensDataInput& input);

// The section that goes into the body: a plain note without a device or a
// lens, else the plain text enciphered under the serial number's key.
enum class LensPresence { NoDevice, NoLens, Connected };
QString LensDataSection(LensPresence presence, const LensDataInput& input, const QString& serialNumber);

}  // namespace report
