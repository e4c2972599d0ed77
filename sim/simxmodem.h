#pragma once
// The receiving side of an XMODEM (checksum mode) transfer, as the adapter's
// bootloader runs it. Pure state machine: bytes in, reply bytes out, time
// passed in explicitly.
#include <cstdint>
#include <string>

namespace tovsim {

// Faults the receiver can be told to commit, for testing the sender.
struct XmodemFaults {
    int nakEvery = 0;       // refuse every k-th good block once (0: never)
    int cancelAtBlock = 0;  // answer this block (1-based count of blocks received) with CAN CAN
    int errAtBlock = 0;     // answer this block with "ERR<errCode>"
    int errCode = 15;
    int errorAtBlock = 0;  // answer this block with "Error:<n>:<errorWord>"
    std::string errorWord = "Verify";
    bool silent = false;    // swallow blocks without any answer
    bool noEotAck = false;  // take the EOT of a complete image without an ACK
};

class XmodemReceiver {
public:
    enum class State { Idle, WaitingFirstBlock, Receiving, Done, Failed };

    static constexpr char kSOH = 1, kEOT = 4, kACK = 6, kNAK = 21, kCAN = 24;
    static constexpr int64_t kFirstNakUs = 100'000;     // after the "OK" line
    static constexpr int64_t kNakRepeatUs = 1'000'000;  // until the first block starts
    static constexpr int kMaxStartNaks = 60;
    static constexpr int64_t kByteTimeoutUs = 1'000'000;  // silence inside a block
    static constexpr int kMaxConsecutiveErrors = 10;

    // Starts a transfer of an image of `expectedBytes` at nowUs: a block beyond
    // it is refused with a Memory error, an EOT before it with Missing data.
    void Start(int64_t nowUs, std::size_t expectedBytes, const XmodemFaults& faults);
    void Feed(char c, int64_t nowUs, std::string& reply);
    void Tick(int64_t nowUs, std::string& reply);
    int64_t NextWakeUs() const;

    State GetState() const { return m_state; }
    bool Active() const { return m_state == State::WaitingFirstBlock || m_state == State::Receiving; }
    // Everything received, block by block (padding included).
    const std::string& Data() const { return m_data; }
    int BlocksAccepted() const { return m_blocksAccepted; }
    int NaksSent() const { return m_naksSent; }
    // Why the transfer failed, for the log: empty while it has not.
    const std::string& FailureReason() const { return m_failure; }

    // The "Error:" words of the bootloader and their numbers.
    static int ErrorNumber(const std::string& word);

private:
    void Fail(const std::string& reason, const std::string& reply, std::string& out);
    void BlockComplete(int64_t nowUs, std::string& reply);
    void Nak(std::string& reply);

    State m_state = State::Idle;
    XmodemFaults m_faults;
    std::size_t m_maxBytes = 0;
    std::string m_data;
    std::string m_block;  // bytes of the block being received, SOH included
    unsigned char m_expected = 1;
    int m_goodBlocks = 0;  // good new blocks, for nakEvery
    int m_blocksAccepted = 0;
    int m_naksSent = 0;
    int m_consecutiveErrors = 0;
    int m_startNaks = 0;
    int m_cancelRun = 0;       // CAN bytes in a row from the sender
    int64_t m_nextNakUs = -1;  // WaitingFirstBlock: when to ask again
    int64_t m_lastByteUs = 0;
    std::string m_failure;
};

}  // namespace tovsim
