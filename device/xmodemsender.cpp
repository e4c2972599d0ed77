#include "device/xmodemsender.h"

#include "base/numbers.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t kBlockData = 128;
// How a CR from the adapter stands in the history: the end of its line.
constexpr std::string_view kHistoryCr = ":13:";

}  // namespace

// The match is exact and case-sensitive: "Verify" is found, while "verify" or "Verify " gives
// UnknownErrorWord.
UploadResult ErrorWordResult(const std::string& word) {
    static const std::pair<const char*, UploadResult> kWords[] = {
        {"Timeout", UploadResult::ErrorTimeout},
        {"Image overlap", UploadResult::ErrorOverlap},
        {"Bad image", UploadResult::ErrorBadImage},
        {"Erase", UploadResult::ErrorErase},
        {"Program", UploadResult::ErrorProgram},
        {"Verify", UploadResult::ErrorVerify},
        {"Missing data", UploadResult::ErrorMissingData},
        {"Bad auth", UploadResult::ErrorBadAuth},
        {"Memory", UploadResult::ErrorMemory},
    };
    for (const auto& [text, result] : kWords) {
        if (word == text) return result;
    }
    return UploadResult::UnknownErrorWord;
}

// Looks for the most specific reason first, so a numbered or worded error wins over a CAN CAN
// found in the same history. The searches are case-sensitive, hence "Error:" is not caught by the
// "ERR" test. Success here means only that no reason was found.
UploadResult AnalyseXmodemHistory(const std::string& history) {
    // The adapter's line error "ERR<n>": the number ends at the next ":",
    // which the CR after it supplies in the history.
    if (const std::size_t err = history.find("ERR"); err != std::string::npos) {
        // For "ERR14:13:" the colon is the one that opens the recorded CR, the digits between are
        // "14", and the result is -14.
        const std::size_t colon = history.find(':', err + 3);
        if (colon == std::string::npos) return UploadResult::UnreadableErr;
        const auto n = ParseDecimal(std::string_view(history).substr(err + 3, colon - err - 3), DecimalSign::None);
        // ERR0 would read as success; a number that big is no code either.
        if (!n || *n <= 0 || *n > 100000) return UploadResult::UnreadableErr;
        // The enum has a fixed 32-bit underlying type, so a value without an enumerator is still
        // valid to hold and to return.
        return static_cast<UploadResult>(-static_cast<int32_t>(*n));
    }
    // The bootloader's "Error:<n>:<word>" line; its CR ends it.
    if (const std::size_t e = history.find("Error:"); e != std::string::npos) {
        // "Error:7:Verify:13:" leaves "7:Verify" and so the word "Verify". The cut at the CR
        // matters when there is no word: "Error:7:13:" becomes "7", which has no colon and is
        // ErrorGeneric; uncut, "13" would be taken for the word.
        std::string text = history.substr(e + 6);
        if (const std::size_t cr = text.find(kHistoryCr); cr != std::string::npos) text.resize(cr);
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) return UploadResult::ErrorGeneric;
        const std::size_t end = text.find(':', colon + 1);
        return ErrorWordResult(text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
    }
    // Two CANs in a row are recorded as ":24::24:". A single one, or two with other bytes between
    // them, does not match.
    if (history.find("24::24") != std::string::npos) return UploadResult::Cancelled;
    return UploadResult::Success;
}

// Starts from a block full of 0xFF, so whatever the image does not cover is already padding. With
// a 200-byte image, index 1 copies the 72 bytes from offset 128 and leaves 56 bytes of 0xFF; its
// number is 2 and the complement 253. Index 255 gets number 0 and complement 255.
std::string XmodemBlock(const std::string& image, std::size_t index) {
    std::string block(3 + kBlockData + 1, '\xFF');
    // Numbers count from 1 and wrap from 255 to 0.
    const auto number = static_cast<uint8_t>((index + 1) & 0xFF);
    block[0] = static_cast<char>(XmodemSender::kSOH);
    block[1] = static_cast<char>(number);
    block[2] = static_cast<char>(255 - number);
    const std::size_t from = index * kBlockData;
    // The length replaced must equal the length copied, or the string would change size and the
    // checksum would land in the wrong place. The bound on `from` also keeps the subtraction from
    // wrapping.
    if (from < image.size()) block.replace(3, std::min(kBlockData, image.size() - from), image, from, kBlockData);
    // The sum covers the data bytes with their padding, not the three header bytes, and is kept
    // modulo 256: 128 bytes of 0xFF add up to 32640, which leaves 128.
    uint8_t sum = 0;
    for (std::size_t i = 3; i < 3 + kBlockData; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(block[i]));
    block[3 + kBlockData] = static_cast<char>(sum);
    return block;
}

// Resets the counters, the history and the result, so one object can run several transfers in
// turn. Log lines not yet taken are kept.
void XmodemSender::Start(std::string image, bool newPlatform, int64_t nowUs) {
    m_image = std::move(image);
    m_newPlatform = newPlatform;
    // Rounds up, so a partial last block counts: 16512 bytes make 129 blocks, 16513 make 130, and
    // an empty image makes none.
    m_blockCount = (m_image.size() + kBlockData - 1) / kBlockData;
    m_index = 0;
    m_block.clear();
    m_blocksSent = m_refusals = m_errorCount = m_progress = m_eotsSent = m_clearSent = m_extraAcksPossible = 0;
    m_ackAfterEot = false;
    m_stopRequested = false;
    m_history.clear();
    m_lastByteUs = -1;
    m_result = UploadResult::Success;
    m_state = State::WaitFirstNak;
    m_deadlineUs = nowUs + m_timing.firstNakUs;
}

// Control bytes are written as decimal numbers between colons, which lets the analysis search for
// a CR or a CAN as plain text. A CR becomes ":13:", the very marker that ends an error line.
void XmodemSender::Record(uint8_t byte) {
    if (byte < 32) {
        m_history += ':';
        m_history += std::to_string(byte);
        m_history += ':';
    } else {
        m_history += static_cast<char>(byte);
    }
}

// The byte is recorded and timed before the state decides about it, so bytes that a state ignores
// still count for the history and for the quiet period.
void XmodemSender::Feed(uint8_t byte, int64_t nowUs, std::string& out) {
    if (m_state == State::Idle || m_state == State::Done) return;
    Record(byte);
    m_lastByteUs = nowUs;
    switch (m_state) {
        case State::WaitFirstNak:
            // Anything before the receiver's request is noise of the start.
            if (byte != kNAK) return;
            // An image without blocks is answered with the EOT at once; SendBlock would divide by
            // its size.
            if (m_blockCount == 0)
                SendEot(nowUs, out);
            else
                SendBlock(nowUs, out);
            return;
        case State::WaitBlockAnswer:
            if (byte == kACK) {
                // The index moves only on an ACK, so until then m_block stays the block to repeat.
                // The test for the last block comes before the test for a stop: a stop asked for
                // during the last block lets the transfer run to its EOT.
                ++m_index;
                if (m_index == m_blockCount)
                    SendEot(nowUs, out);
                else if (m_stopRequested)
                    Stop(nowUs, out);
                else
                    SendBlock(nowUs, out);
            } else if (byte == kNAK) {
                ++m_errorCount;
                // If this NAK only crossed the first block, both copies get an ACK. The second ACK
                // is then counted for block 2, and each later one for the block after its own, so
                // the EOT goes out with the last block's ACK still to come.
                if (m_index == 0) ++m_extraAcksPossible;
                // The count runs over the whole transfer and no ACK resets it. With a limit of 26,
                // the 27th refusal ends the upload.
                if (++m_refusals > m_timing.maxRefusals) {
                    Log("(Too many refused blocks: " + std::to_string(m_refusals) + ")");
                    Finish(UploadResult::TooManyRefusals);
                } else if (m_stopRequested) {
                    Stop(nowUs, out);
                } else {
                    // Repeats the same bytes under the same block number. The copy counts in
                    // m_blocksSent but leaves the progress alone.
                    out += m_block;
                    ++m_blocksSent;
                    m_deadlineUs = nowUs + m_timing.blockAnswerUs;
                }
            } else {
                // CAN, CR or any other byte: the adapter is saying more than
                // a block's answer.
                BeginSettling(nowUs);
            }
            return;
        case State::WaitFinalAck:
            if (byte == kACK && m_extraAcksPossible > 0) {
                // Perhaps the last block's ACK, late by a copy of the first
                // block's: the end's own answer may still come, and it may
                // be an error.
                --m_extraAcksPossible;
                // From here on a timeout means success in Tick, instead of another EOT.
                m_ackAfterEot = true;
                m_deadlineUs = nowUs + m_timing.finalAckUs;
                Log("(ACK after the EOT, perhaps the last block's: waiting for the end's own answer)");
            } else if (byte == kACK) {
                m_progress = 100;
                Log("(Library download complete)");
                Finish(UploadResult::Success);
            } else if (byte == kNAK && m_eotsSent <= m_timing.eotRepeats) {
                // A receiver may ask for the end of the transfer again.
                out += static_cast<char>(kEOT);
                ++m_eotsSent;
                m_deadlineUs = nowUs + m_timing.finalAckUs;
            } else if (byte != kNAK) {
                // A NAK beyond the repeat limit reaches neither branch: it is ignored and the
                // running deadline decides.
                BeginSettling(nowUs);
            }
            return;
        case State::Stopping:
            if (byte == kCR) Finish(UploadResult::Stopped);
            return;
        default:
            // Settling and Clearing only collect the history.
            return;
    }
}

void XmodemSender::Tick(int64_t nowUs, std::string& out) {
    switch (m_state) {
        case State::WaitFirstNak:
            if (nowUs < m_deadlineUs) return;
            Log("(No request for the first block from Xmodem client)");
            Finish(UploadResult::NoFirstRequest);
            return;
        case State::WaitBlockAnswer:
            if (nowUs >= m_deadlineUs) BeginSettling(nowUs);
            return;
        case State::Settling:
            if (nowUs >= NextWakeUs()) Analyse(nowUs, out);
            return;
        case State::Clearing:
            if (nowUs < m_deadlineUs) return;
            if (m_history.find(kHistoryCr) != std::string::npos) {
                Log("(Xmodem clearing was successful)");
                Finish(UploadResult::Unexpected);
            } else if (m_clearSent >= m_timing.clearBytes) {
                Log("(Xmodem clearing was unsuccessful)");
                Finish(UploadResult::Unexpected);
            } else {
                SendClearingByte(nowUs, out);
            }
            return;
        case State::Stopping:
            if (nowUs >= m_deadlineUs) Finish(UploadResult::Stopped);
            return;
        case State::WaitFinalAck:
            if (nowUs < m_deadlineUs) return;
            if (m_ackAfterEot) {
                // No second answer: the first block's NAK was a refusal after
                // all, and that ACK was the end's.
                m_progress = 100;
                Log("(Library download complete)");
                Finish(UploadResult::Success);
                return;
            }
            // Every block went through; a bootloader may end the transfer
            // without acknowledging its end. Whether the new library runs is
            // for the identification that follows to tell.
            Log("(No ACK for the end of the transfer)");
            m_progress = 100;
            Log("(Library download complete)");
            Finish(UploadResult::Success);
            return;
        default:
            return;
    }
}

int64_t XmodemSender::NextWakeUs() const {
    switch (m_state) {
        case State::WaitFirstNak:
        case State::WaitBlockAnswer:
        case State::Clearing:
        case State::WaitFinalAck:
        case State::Stopping:
            return m_deadlineUs;
        case State::Settling:
            return std::max(m_settleUntilUs, m_lastByteUs + m_timing.quietUs);
        default:
            return -1;
    }
}

// While a block is outstanding this only sets the flag, and Feed acts on it at the next ACK or
// NAK. In the later states the transfer is already ending and the flag changes nothing.
void XmodemSender::RequestStop(int64_t nowUs, std::string& out) {
    m_stopRequested = true;
    if (m_state == State::WaitFirstNak) Stop(nowUs, out);
}

std::vector<std::string> XmodemSender::TakeLog() { return std::exchange(m_log, {}); }

// Needs m_index below m_blockCount, which also means the image is not empty and the division
// holds. In a 200-byte image the first block gives 64 percent; the second would reach 256 bytes
// and is capped at 100, before its ACK has come.
void XmodemSender::SendBlock(int64_t nowUs, std::string& out) {
    m_block = XmodemBlock(m_image, m_index);
    const std::size_t placed = (m_index + 1) * kBlockData;
    m_progress = placed >= m_image.size() ? 100 : static_cast<int>(placed * 100 / m_image.size());
    out += m_block;
    ++m_blocksSent;
    m_state = State::WaitBlockAnswer;
    m_deadlineUs = nowUs + m_timing.blockAnswerUs;
}

void XmodemSender::SendEot(int64_t nowUs, std::string& out) {
    out += static_cast<char>(kEOT);
    m_eotsSent = 1;
    Log("(Waiting for final ACK...)");
    m_state = State::WaitFinalAck;
    m_deadlineUs = nowUs + m_timing.finalAckUs;
}

void XmodemSender::BeginSettling(int64_t nowUs) {
    m_state = State::Settling;
    m_settleUntilUs = nowUs + m_timing.settleUs;
    if (m_lastByteUs < 0) m_lastByteUs = nowUs;
}

// Success from the analysis means an unexplained answer, so it starts the clearing and does not
// end the upload as done.
void XmodemSender::Analyse(int64_t nowUs, std::string& out) {
    Log("(XModem history:" + m_history + ")");
    const UploadResult r = AnalyseXmodemHistory(m_history);
    if (r == UploadResult::Cancelled) {
        Log("(Client has terminated Xmodem with an error.)");
        Finish(r);
    } else if (r != UploadResult::Success) {
        Log("(Client has terminated Xmodem with an error)");
        Finish(r);
    } else {
        Log("(Unexpected response from Xmodem client, attempting to clear xmodem...)");
        m_state = State::Clearing;
        SendClearingByte(nowUs, out);
    }
}

void XmodemSender::SendClearingByte(int64_t nowUs, std::string& out) {
    out += static_cast<char>(m_newPlatform ? kCAN : kNUL);
    ++m_clearSent;
    m_deadlineUs = nowUs + m_timing.clearStepUs;
}

void XmodemSender::Stop(int64_t nowUs, std::string& out) {
    // CAN CAN ends the receiver's transfer; the bootloader ends its line and
    // takes commands again, and the next identification starts whatever
    // library the adapter has. Its CR is awaited so that it is not taken for
    // the answer of the next command.
    out += std::string(2, static_cast<char>(kCAN));
    // m_index was already advanced for an acknowledged block, so it is the number of blocks
    // accepted; a block just refused is not in it.
    Log("(Upload stopped by the program after " + std::to_string(m_index) + " of " + std::to_string(m_blockCount) +
        " blocks; the adapter stays in its bootloader)");
    m_state = State::Stopping;
    m_deadlineUs = nowUs + m_timing.stopAnswerUs;
}

void XmodemSender::Finish(UploadResult r) {
    m_result = r;
    m_state = State::Done;
    m_deadlineUs = -1;
}
