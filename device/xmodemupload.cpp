/*
 * Carries an image to the adapter in one blocking call: checks the image, brings the adapter to
 * the state its start command needs, sends that command, then passes bytes and times between the
 * wire session and an XmodemSender until the sender is finished. The wire session is taken before
 * the first query and held to the end. The session is told to stream before the start command goes
 * out, and each return after that point ends the stream first. The sender decides what to answer;
 * the loop here does the waiting, reading, writing and logging.
 */
#include "device/xmodemupload.h"

#include "device/commands.h"
#include "device/serialcomms.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using Clock = std::chrono::steady_clock;

// A string shorter than the prefix compares unequal, so an empty answer, which stands for no
// answer here, matches no prefix.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A stop request or the end of the engine is looked at this often while
// nothing arrives; bytes from the adapter wake the loop at once.
constexpr int kStopCheckMs = 200;

}  // namespace

void XmodemUploader::Progress(int percent) {
    // Repeated percentages are dropped, so the handler hears only changes.
    if (percent == m_lastProgress) return;
    m_lastProgress = percent;
    if (m_progress) m_progress(percent);
}

bool XmodemUploader::EnterBootloader() {
    WireSession session = m_comms.TakeWireSession();
    if (!session) return false;
    return EnterBootloaderHeld();
}

// Needs the wire session already held by the caller. The answers to the steps in between are not
// judged; only the last version answer decides the result.
bool XmodemUploader::EnterBootloaderHeld() {
    const std::string version = m_comms.Ask(commands::VersionQuery(), commands::AnswerForm::Version, 200).value_or("");
    if (StartsWith(version, commands::kBootloaderVersionPrefix)) return true;
    m_comms.Ask(commands::EnterBootloader(), 0);
    m_comms.WaitFor(std::string(commands::kInBootloader), 5000);
    m_comms.Ask(commands::WorkingResponseMode(), 0);
    m_comms.WaitFor(std::string(commands::kOk), 50);
    m_comms.Ask(commands::VersionQuery(), 0);
    return m_comms.WaitFor(std::string(commands::kVersionPrefix), 1000).Contains(commands::kBootloaderVersionPrefix);
}

UploadResult XmodemUploader::UploadFile(const std::string& path, bool newPlatform) {
    if (path.empty()) return UploadResult::NoImage;
    std::ifstream in(path, std::ios::binary);
    if (!in) return UploadResult::NoImage;
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which must be caught before the cast to an unsigned size turns it
    // into a huge length.
    const std::streamoff length = in.tellg();
    if (length < 0) return UploadResult::NoImage;
    if (!newPlatform && static_cast<std::size_t>(length) != kOldPlatformImageBytes) return UploadResult::WrongLength;
    in.seekg(0);
    std::string image(static_cast<std::size_t>(length), '\0');
    if (!in.read(image.data(), length)) return UploadResult::NoImage;
    return DoXmodemImageUpload(image, 0, newPlatform);
}

UploadResult XmodemUploader::UploadImage(const std::string& image, bool newPlatform) {
    if (image.empty()) return UploadResult::NoImage;
    if (!newPlatform && image.size() != kOldPlatformImageBytes) return UploadResult::WrongLength;
    return DoXmodemImageUpload(image, 0, newPlatform);
}

UploadResult XmodemUploader::DoXmodemImageUpload(const std::string& image, uint32_t imageDesignation,
                                                 bool newPlatform) {
    m_lastXModemErrorCount = 0;
    // No percentage equals -1, so the first Progress(0) of each upload reaches the handler.
    m_lastProgress = -1;
    m_times = {};
    // The whole exchange owns the wire: nothing may come between the start
    // command and the transfer, nor inside it.
    WireSession session = m_comms.TakeWireSession();
    if (!session) return UploadResult::NoBootloader;
    // Image 2 on the new platform skips the bootloader entry altogether; image 2 on the old
    // platform, or image 0 on either, goes through it.
    if (!(imageDesignation != 0 && newPlatform) && !EnterBootloaderHeld()) return UploadResult::NoBootloader;

    // From the start command's "OK" on, every byte is the receiver's.
    session.StreamAfterOk();
    std::string answer;
    if (newPlatform) {
        answer = m_comms
                     .Ask(commands::FirmwareUpdateStart(static_cast<int>(imageDesignation), image.size()),
                          commands::AnswerForm::Acknowledge, 1000)
                     .value_or("");
    } else {
        const std::string serial =
            m_comms.Ask(commands::SerialNumberQuery(), commands::AnswerForm::SerialNumber, 1000).value_or("");
        answer = m_comms.Ask(commands::XmodemStart(serial), commands::AnswerForm::Acknowledge, 1000).value_or("");
    }
    if (!StartsWith(answer, commands::kOk)) {
        session.EndStream();
        return UploadResult::StartRefused;
    }
    m_comms.Log("(Starting image upload)", 2);
    Progress(0);

    XmodemSender sender;
    sender.Start(image, newPlatform, NowUs());
    std::string in, out;
    bool stopPassedOn = false;
    while (!sender.Finished()) {
        // The request is passed on once; the loop then keeps running so that the sender can bring
        // the transfer to its end.
        if (!stopPassedOn && (m_stopRequested.load() || m_comms.ShutdownRequested())) {
            stopPassedOn = true;
            sender.RequestStop(NowUs(), out);
        }
        // Pending output is written before anything is read, so a stop's bytes do not wait behind
        // a read.
        if (out.empty()) {
            const int64_t wake = sender.NextWakeUs();
            const int64_t waitUs = wake < 0 ? kStopCheckMs * 1000 : std::max<int64_t>(0, wake - NowUs());
            // Rounded up to whole milliseconds: 1 us left waits 1 ms instead of spinning with 0,
            // and 10 s left is cut to 200 ms.
            const int waitMs = static_cast<int>(std::min<int64_t>((waitUs + 999) / 1000, kStopCheckMs));
            in.clear();
            const auto status = session.Read(in, waitMs);
            const int64_t now = NowUs();
            const XmodemSender::State before = sender.GetState();
            for (char c : in) {
                sender.Feed(static_cast<uint8_t>(c), now, out);
                // One read may bring several bytes; the check for an unset time keeps the moment
                // of the first one that moved the sender on.
                if (before == XmodemSender::State::WaitFirstNak && sender.GetState() != before &&
                    m_times.firstNak == Clock::time_point{})
                    m_times.firstNak = Clock::now();
            }
            // The status is looked at after the bytes of the same read have been fed, so they
            // still count in the sender's log and refusals.
            if (status == WireSession::ReadStatus::PortClosed) {
                m_comms.Log("(Image upload: the port closed during the transfer)", 2);
                return EndTransfer(session, sender, UploadResult::PortLost);
            }
            if (status == WireSession::ReadStatus::ShutDown) {
                // The engine is going: no time to wait for the block's answer.
                session.Write(std::string(2, static_cast<char>(XmodemSender::kCAN)));
                m_comms.Log("(Upload stopped by the program's end; the adapter stays in its bootloader)", 2);
                return EndTransfer(session, sender, UploadResult::Stopped);
            }
            // Ticking after feeding lets an answer that has just arrived count before its deadline
            // is judged.
            sender.Tick(NowUs(), out);
        }
        if (!out.empty()) {
            if (!session.Write(out)) {
                m_comms.Log("(Image upload: the port refused the data)", 2);
                return EndTransfer(session, sender, UploadResult::PortLost);
            }
            out.clear();
        }
        for (const auto& line : sender.TakeLog()) m_comms.Log(line, 2);
        m_lastXModemErrorCount = sender.ErrorCount();
        // After a failed finish neither condition holds, and the handler keeps the last
        // percentage.
        if (sender.GetState() == XmodemSender::State::WaitBlockAnswer || sender.Result() == UploadResult::Success)
            Progress(sender.Progress());
    }
    if (sender.Result() == UploadResult::Success) m_times.finalAck = Clock::now();
    return EndTransfer(session, sender, sender.Result());
}

// Collects the log lines and refusals the loop had not yet fetched when it returned early, then
// gives the wire back to normal answers.
UploadResult XmodemUploader::EndTransfer(WireSession& session, XmodemSender& sender, UploadResult result) {
    for (const auto& line : sender.TakeLog()) m_comms.Log(line, 2);
    m_lastXModemErrorCount = sender.ErrorCount();
    session.EndStream();
    return result;
}
