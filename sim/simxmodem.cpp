/*
 * Receives an image sent as XMODEM checksum blocks and answers with control bytes or error lines,
 * committing injected faults when told to. Start arms a transfer; Feed then collects bytes and
 * hands each full block to BlockComplete, while Tick does what silence has to trigger. These
 * append their answers to the caller's reply string. Once the transfer is done or has failed,
 * bytes and ticks are ignored until the next Start.
 */
#include "sim/simxmodem.h"

#include "device/commands.h"

namespace tovsim {

namespace {
constexpr int64_t kIdleBetweenBlocksUs = 20'000'000;

struct ErrorWord {
    const char* word;
    int number;
};
constexpr ErrorWord kErrorWords[] = {
    {"Timeout", 1}, {"Image overlap", 2}, {"Bad image", 3}, {"Erase", 4},  {"Program", 5},
    {"Verify", 6},  {"Missing data", 7},  {"Bad auth", 8},  {"Memory", 9},
};
}  // namespace

int XmodemReceiver::ErrorNumber(const std::string& word) {
    for (const auto& e : kErrorWords)
        if (word == e.word) return e.number;
    return 99;
}

static std::string ErrorLine(const std::string& word) {
    return commands::UploadError(XmodemReceiver::ErrorNumber(word), word) + "\r";
}

// Replacing the whole object drops the data, counters and failure text of an earlier transfer, so
// that assignment has to come before the fields are set.
void XmodemReceiver::Start(int64_t nowUs, std::size_t expectedBytes, const XmodemFaults& faults) {
    *this = XmodemReceiver();
    m_faults = faults;
    m_maxBytes = expectedBytes;
    m_state = State::WaitingFirstBlock;
    m_nextNakUs = nowUs + kFirstNakUs;
    m_lastByteUs = nowUs;
}

void XmodemReceiver::Fail(const std::string& reason, const std::string& reply, std::string& out) {
    m_state = State::Failed;
    m_failure = reason;
    m_block.clear();
    out += reply;
}

void XmodemReceiver::Nak(std::string& reply) {
    reply += kNAK;
    ++m_naksSent;
}

void XmodemReceiver::Feed(char c, int64_t nowUs, std::string& reply) {
    if (!Active()) return;
    m_lastByteUs = nowUs;
    // Inside a block each byte is plain data, so a payload byte equal to CAN or EOT cannot end the
    // transfer. The 132 bytes are SOH, number, complement, 128 payload bytes and checksum.
    if (!m_block.empty()) {
        m_block.push_back(c);
        if (m_block.size() == 132) BlockComplete(nowUs, reply);
        return;
    }
    // Between blocks.
    if (c == kCAN) {
        if (++m_cancelRun >= 2) Fail("cancelled by the sender", "\r", reply);
        return;
    }
    m_cancelRun = 0;
    if (c == kSOH) {
        m_block.assign(1, c);
        m_state = State::Receiving;
        return;
    }
    if (c == kEOT) {
        // Data grows by 128 bytes a block, so an announced 300 needs three blocks (384 bytes); an
        // EOT after two (256) is refused.
        if (m_data.size() < m_maxBytes) {
            Fail("image shorter than announced", ErrorLine("Missing data"), reply);
            return;
        }
        m_state = State::Done;
        if (!m_faults.noEotAck) reply += kACK;
        return;
    }
    // Anything else where a block should start means the sender has lost
    // track; leave the receiver and say so with an empty line.
    Fail("unexpected byte between blocks", "\r", reply);
}

void XmodemReceiver::BlockComplete(int64_t, std::string& reply) {
    const auto blk = static_cast<unsigned char>(m_block[1]);
    const auto cmp = static_cast<unsigned char>(m_block[2]);
    unsigned sum = 0;
    for (int i = 3; i < 131; ++i) sum += static_cast<unsigned char>(m_block[static_cast<std::size_t>(i)]);
    const bool intact = static_cast<unsigned char>(blk + cmp) == 255 &&
                        static_cast<unsigned char>(sum & 0xFF) == static_cast<unsigned char>(m_block[131]);
    const std::string payload = m_block.substr(3, 128);
    m_block.clear();
    if (!intact) {
        // Ten errors in a row are answered with a NAK, the eleventh cancels. Blocks that time out
        // in Tick count towards the same limit.
        if (++m_consecutiveErrors > kMaxConsecutiveErrors) {
            Fail("too many bad blocks", std::string(2, kCAN), reply);
            return;
        }
        Nak(reply);
        return;
    }
    // The cast turns the predecessor of 0 into 255 once the block number has wrapped. The accepted
    // count keeps a first block numbered 0 from passing as a repeat; it fails as out of sequence
    // instead.
    if (blk == static_cast<unsigned char>(m_expected - 1) && m_blocksAccepted > 0) {
        // The sender missed our ACK and repeated the block.
        m_consecutiveErrors = 0;
        reply += kACK;
        return;
    }
    if (blk != m_expected) {
        Fail("block out of sequence", std::string(2, kCAN), reply);
        return;
    }
    const int ordinal = m_blocksAccepted + 1;
    if (m_faults.cancelAtBlock == ordinal) {
        Fail("cancel injected", std::string(2, kCAN), reply);
        return;
    }
    if (m_faults.errAtBlock == ordinal) {
        Fail("ERR injected", commands::ErrorAnswer(m_faults.errCode) + "\r", reply);
        return;
    }
    if (m_faults.errorAtBlock == ordinal) {
        Fail("Error injected", ErrorLine(m_faults.errorWord), reply);
        return;
    }
    if (m_faults.silent) return;
    ++m_goodBlocks;
    // With nakEvery 3 the third good block is refused before it is stored; its repeat counts as
    // the fourth and is accepted.
    if (m_faults.nakEvery > 0 && m_goodBlocks % m_faults.nakEvery == 0) {
        Nak(reply);
        return;
    }
    if (m_data.size() >= m_maxBytes) {
        Fail("image longer than announced", ErrorLine("Memory"), reply);
        return;
    }
    m_consecutiveErrors = 0;
    m_data += payload;
    ++m_blocksAccepted;
    ++m_expected;
    reply += kACK;
}

void XmodemReceiver::Tick(int64_t nowUs, std::string& reply) {
    if (m_state == State::WaitingFirstBlock && m_block.empty()) {
        if (nowUs >= m_nextNakUs) {
            // The first NAK is due after 0.1 s and the 60th at 59.1 s, so with prompt ticks the
            // timeout comes at 60.1 s.
            if (m_startNaks >= kMaxStartNaks) {
                Fail("no first block", ErrorLine("Timeout"), reply);
                return;
            }
            ++m_startNaks;
            reply += kNAK;
            m_nextNakUs = nowUs + kNakRepeatUs;
        }
        return;
    }
    if (!Active()) return;
    if (!m_block.empty() && nowUs - m_lastByteUs >= kByteTimeoutUs) {
        // A block that stopped half-way: drop it and ask for it again.
        m_block.clear();
        m_lastByteUs = nowUs;
        if (++m_consecutiveErrors > kMaxConsecutiveErrors) {
            Fail("too many bad blocks", std::string(2, kCAN), reply);
            return;
        }
        Nak(reply);
        return;
    }
    if (m_block.empty() && nowUs - m_lastByteUs >= kIdleBetweenBlocksUs)
        Fail("sender went quiet", ErrorLine("Timeout"), reply);
}

// Follows the same conditions as Tick, so the two have to change together; -1 means that no
// deadline is pending.
int64_t XmodemReceiver::NextWakeUs() const {
    if (m_state == State::WaitingFirstBlock && m_block.empty()) return m_nextNakUs;
    if (!Active()) return -1;
    if (!m_block.empty()) return m_lastByteUs + kByteTimeoutUs;
    return m_lastByteUs + kIdleBetweenBlocksUs;
}

}  // namespace tovsim
