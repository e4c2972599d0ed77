#pragma once
// Putting a library image on the adapter: the way into its bootloader, the
// start command of either platform and the XMODEM transfer, all under the
// engine's wire session so that no other sender's byte gets in between.
// Blocking calls for a worker thread; the sending rules are XmodemSender's
// (device/xmodemsender.h), this is the loop that feeds it the received bytes
// and the time and writes what it answers.
#include "device/xmodemsender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class SerialComms;
class WireSession;

// When the transfer's first request and its last ACK came, for measurements.
struct XmodemUploadTimes {
    std::chrono::steady_clock::time_point firstNak{};
    std::chrono::steady_clock::time_point finalAck{};
};

class XmodemUploader {
public:
    // An old-platform library image is exactly this long (129 blocks).
    static constexpr std::size_t kOldPlatformImageBytes = 16512;

    explicit XmodemUploader(SerialComms& comms) : m_comms(comms) {}

    // Called with the percentage of the image sent (0 once the transfer has
    // begun, then per block), on the uploading thread.
    void SetProgressHandler(std::function<void(int percent)> handler) { m_progress = std::move(handler); }

    // True when the adapter runs its bootloader afterwards.
    bool EnterBootloader();
    // Reads the image file and uploads it as image 0: NoImage when it cannot
    // be read, WrongLength on the old platform when it is not 16512 bytes
    // long (the adapter is not touched then).
    UploadResult UploadFile(const std::string& path, bool newPlatform);
    // The same for an image in memory (a downloaded library); no bytes: NoImage.
    UploadResult UploadImage(const std::string& image, bool newPlatform);
    // The transfer itself. Image numbers other than 0 on the new platform go
    // to the running library; everything else goes through the bootloader.
    UploadResult DoXmodemImageUpload(const std::string& image, uint32_t imageDesignation, bool newPlatform);

    // Refusals (NAK) during the last upload.
    int LastXModemErrorCount() const { return m_lastXModemErrorCount.load(); }
    const XmodemUploadTimes& Times() const { return m_times; }

    // From any thread: the upload ends after the answer to the block in
    // flight and leaves the adapter in its bootloader (Stopped).
    void RequestStop() { m_stopRequested = true; }

private:
    bool EnterBootloaderHeld();
    UploadResult EndTransfer(WireSession& session, XmodemSender& sender, UploadResult result);
    void Progress(int percent);

    SerialComms& m_comms;
    std::function<void(int)> m_progress;
    std::atomic<int> m_lastXModemErrorCount{0};
    std::atomic<bool> m_stopRequested{false};
    XmodemUploadTimes m_times;
    int m_lastProgress = -1;
};
