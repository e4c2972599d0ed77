#pragma once
// The sending side of an XMODEM (checksum mode) image upload to the adapter's
// bootloader, from the first NAK to the ACK of the EOT. Pure state machine:
// received bytes and the time go in, the bytes to write and the log lines
// come out; nothing here touches a port or reads a clock. The I/O loop that
// drives it is XmodemUploader (device/xmodemupload.h).
#include <cstdint>
#include <string>
#include <vector>

// Result of an upload; 0 is success. An "ERR<n>" from the adapter is -n, a
// value of this type without a name of its own.
enum class UploadResult : int32_t {
    Success = 0,             // every block acknowledged and the EOT sent
    NoBootloader = -1,       // the adapter did not reach its bootloader
    StartRefused = -2,       // the start command was not answered with "OK"
    NoImage = -3,            // the image file cannot be read, or no image was given
    TooManyRefusals = -4,    // the 27th refused block of the transfer
    WrongLength = -5,        // old platform and the image is not 16512 bytes long
    Unexpected = -6,         // an answer none of the rules below explains (after clearing the receiver)
    Cancelled = -11,         // the adapter cancelled the transfer (CAN CAN)
    ErrorTimeout = -30,      // "Error:<n>:Timeout"
    ErrorGeneric = -34,      // "Error:" without an error word
    ErrorOverlap = -37,      // "Error:<n>:Image overlap"
    ErrorBadImage = -38,     // "Error:<n>:Bad image"
    ErrorErase = -39,        // "Error:<n>:Erase"
    ErrorProgram = -40,      // "Error:<n>:Program"
    ErrorVerify = -41,       // "Error:<n>:Verify"
    ErrorMissingData = -42,  // "Error:<n>:Missing data"
    ErrorBadAuth = -43,      // "Error:<n>:Bad auth"
    ErrorMemory = -44,       // "Error:<n>:Memory"
    // Codes of our own, well away from the adapter's error numbers:
    NoFirstRequest = -101,    // no NAK came to ask for the first block within its bound
    UnknownErrorWord = -102,  // "Error:<n>:<word>" with a word none of the above
    UnreadableErr = -103,     // "ERR" without a number and a ":" after it: the code cannot be told
    Stopped = -105,           // the program stopped the upload (window closed, SIGTERM) after a block
    PortLost = -106,          // the port closed or refused the data during the transfer (unplugged)
};

inline int32_t ResultCode(UploadResult r) { return static_cast<int32_t>(r); }

// The code of an "Error:" word, or UnknownErrorWord.
UploadResult ErrorWordResult(const std::string& word);

// What the adapter's answers that end a transfer mean, read from the history
// of everything received during it (control bytes as ":<decimal>:"). Success
// when none of the adapter's own reasons is in it (the caller then clears the
// receiver and reports Unexpected).
UploadResult AnalyseXmodemHistory(const std::string& history);

// One 132-byte block: SOH, number, its complement, 128 bytes of `image` from
// block index `index` on (0xFF after the end), checksum.
std::string XmodemBlock(const std::string& image, std::size_t index);

class XmodemSender {
public:
    static constexpr uint8_t kSOH = 1, kEOT = 4, kACK = 6, kNAK = 21, kCAN = 24, kNUL = 0, kCR = 13;

    struct Timing {
        int64_t firstNakUs = 10'000'000;     // the receiver's first request
        int64_t blockAnswerUs = 10'000'000;  // the answer to one block
        int64_t settleUs = 250'000;          // after an unexpected answer, before reading the history
        int64_t quietUs = 10'000;            // ... and until nothing has come for this long
        int64_t clearStepUs = 10'000;        // between two clearing bytes
        int clearBytes = 200;                // clearing bytes at most
        int64_t finalAckUs = 2'000'000;      // the ACK of one EOT
        int eotRepeats = 3;                  // EOTs sent again when refused (NAK)
        int maxRefusals = 26;                // refused blocks allowed in a transfer
        int64_t stopAnswerUs = 1'000'000;    // the receiver's CR after a stop
    };

    enum class State {
        Idle,
        WaitFirstNak,  // the start command got "OK"; the receiver's NAK is due
        WaitBlockAnswer,
        Settling,  // an unexpected answer: letting the adapter finish talking
        Clearing,  // sending clearing bytes until the adapter ends its line
        WaitFinalAck,
        Stopping,  // the program stopped the transfer; the receiver's CR is due
        Done
    };

    XmodemSender() = default;
    explicit XmodemSender(Timing timing) : m_timing(timing) {}

    // Begins at nowUs (just after the start command's "OK"). newPlatform
    // chooses the clearing byte (CAN on the new platform, NUL on the old one).
    void Start(std::string image, bool newPlatform, int64_t nowUs);
    // A byte from the adapter; the bytes to write are appended to `out`.
    void Feed(uint8_t byte, int64_t nowUs, std::string& out);
    // Time passed without a byte; call at NextWakeUs() at the latest.
    void Tick(int64_t nowUs, std::string& out);
    // When Tick is due next, -1 when nothing is timed.
    int64_t NextWakeUs() const;
    // Asks for the end after the current block's answer (or at once while the
    // first request is awaited); the adapter is told with CAN CAN.
    void RequestStop(int64_t nowUs, std::string& out);

    State GetState() const { return m_state; }
    bool Finished() const { return m_state == State::Done; }
    UploadResult Result() const { return m_result; }
    // Refusals (NAK) of blocks so far.
    int ErrorCount() const { return m_errorCount; }
    // Percentage of the image placed in the blocks sent so far.
    int Progress() const { return m_progress; }
    int BlocksSent() const { return m_blocksSent; }
    std::size_t BlockCount() const { return m_blockCount; }
    // Everything received since Start, control bytes as ":<decimal>:".
    const std::string& History() const { return m_history; }
    // Log lines produced since the last call.
    std::vector<std::string> TakeLog();

private:
    void SendBlock(int64_t nowUs, std::string& out);
    void SendEot(int64_t nowUs, std::string& out);
    void BeginSettling(int64_t nowUs);
    void Analyse(int64_t nowUs, std::string& out);
    void SendClearingByte(int64_t nowUs, std::string& out);
    void Stop(int64_t nowUs, std::string& out);
    void Finish(UploadResult r);
    void Record(uint8_t byte);
    void Log(std::string line) { m_log.push_back(std::move(line)); }

    Timing m_timing;
    State m_state = State::Idle;
    UploadResult m_result = UploadResult::Success;
    std::string m_image;
    bool m_newPlatform = false;
    std::size_t m_blockCount = 0;
    std::size_t m_index = 0;  // block being sent
    std::string m_block;      // its bytes
    int m_blocksSent = 0;
    int m_refusals = 0;
    int m_errorCount = 0;
    int m_progress = 0;
    int m_eotsSent = 0;
    // ACKs that may still come for copies of the first block: a receiver
    // repeats its start request until a block begins, so a NAK that crossed
    // the first block on its way is no refusal, and the receiver answers
    // both copies. The ACKs after the EOT are then one behind.
    int m_extraAcksPossible = 0;
    bool m_ackAfterEot = false;
    int m_clearSent = 0;
    bool m_stopRequested = false;
    int64_t m_deadlineUs = -1;
    int64_t m_settleUntilUs = -1;
    int64_t m_lastByteUs = -1;
    std::string m_history;
    std::vector<std::string> m_log;
};
