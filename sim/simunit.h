#pragma once
// One simulated adapter's firmware: its bootloader and library, identity,
// stored configuration, UART self-test, image reception and the lens behind
// it. Several units make a chain; SimAdapter routes the host's commands to
// one of them.
#include <cstdint>
#include <string>

#include "sim/simlens.h"
#include "sim/simxmodem.h"

namespace tovsim {

// Where a unit's lines and bytes go (SimAdapter, towards the host).
class UnitOutput {
public:
    virtual ~UnitOutput() = default;
    virtual void Line(const std::string& text) = 0;  // one answer or report line
    virtual void Raw(const std::string& bytes) = 0;  // XMODEM control bytes, prompts
};

struct UnitConfig {
    bool newPlatform = false;
    std::string platformCode;       // "C2", "CB" or "B1"; empty: by platform
    std::string bootloaderVersion;  // empty: "45" old, "52" new platform
    std::string hwVersion;          // empty: "4.2" old, "5.1" new platform
    std::string serial = "20417";
    std::string libraryName;  // empty: the platform's default library
    enum class Library { Valid, Missing, Invalid } library = Library::Valid;
    bool startInBootloader = false;
    bool legacy = false;  // an old adapter that only shows its banner
    std::string legacyBanner = "LC-540 Lens Adapter V3.20";
    int port = 1;  // "qp": 4 USB, 0 Bluetooth, 1-3 RS-232
    bool qpSupported = true;
    bool routingSupported = true;
    // Stored configuration ("wc").
    int defaultBaud = 115200;
    bool verbose = false;
    bool legacyCommandSet = false;
    // UART self-test.
    int uartTestsPerReport = 50;
    int64_t uartReportUs = 100'000;
    int uartFail01Every = 0;  // one failure of the 0/1 chip every k tests
    int uartFail23Every = 0;
    std::string imageOut;  // file for received images; empty: none
};

// Version number of a library name as its version answer gives it: the number
// of a single-number version word, (major - 1) * 100 + minor for a dotted one;
// -1 when the word cannot be read.
int LibraryNumberFromName(const std::string& name);
// The name record an image carries: "TOVLIB:" + name + NUL; empty when none.
std::string LibraryNameFromImage(const std::string& image);

class SimUnit {
public:
    explicit SimUnit(UnitConfig cfg);

    // A command line from the host, leading CRs removed.
    void Command(const std::string& cmd, int64_t nowUs, UnitOutput& out);
    void Tick(int64_t nowUs, UnitOutput& out);
    int64_t NextWakeUs() const;

    bool InXmodem() const { return m_xmodem.Active(); }
    void XmodemByte(char c, int64_t nowUs, UnitOutput& out);

    // Power cycle: stored configuration, library started when valid.
    void Reset(int64_t nowUs);

    bool InBootloader() const { return m_bootloader; }
    bool LibraryRunning() const { return !m_bootloader && !m_cfg.legacy; }
    int Baud() const { return m_baud; }
    void SetBaud(int baud) { m_baud = baud; }
    const UnitConfig& Config() const { return m_cfg; }
    UnitConfig& MutableConfig() { return m_cfg; }
    std::string LibraryName() const;
    int LibraryNumber() const { return LibraryNumberFromName(LibraryName()); }
    bool UartTestRunning() const { return m_uartRunning; }
    bool Verbose() const { return m_verbose; }
    bool LegacyCommandSet() const { return m_legacyCommandSet; }
    XmodemFaults& UploadFaults() { return m_xmFaults; }
    const XmodemReceiver& Xmodem() const { return m_xmodem; }
    int ImagesReceived() const { return m_imagesReceived; }
    // Set when "wc" stored the configuration; the owner persists it.
    bool TakeConfigWritten();

    SimLens& Lens() { return m_lens; }
    const SimLens& Lens() const { return m_lens; }
    // Lens lines reach the host only while the library runs.
    void LensLines(const std::vector<std::string>& lines, UnitOutput& out);

    static bool SupportedBaud(int baud);

private:
    bool BootloaderCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out);
    bool CommonCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out);
    bool LibraryCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out);
    void Fupdate(const std::string& cmd, int64_t nowUs, UnitOutput& out);
    void StartUpload(std::size_t length, int imageNumber, int64_t nowUs, UnitOutput& out);
    void FinishUpload();
    std::string VersionAnswer() const;
    std::string BootloaderVersion() const;
    void UartTick(int64_t nowUs, UnitOutput& out);
    void LibraryStartTick(int64_t nowUs, UnitOutput& out);

    UnitConfig m_cfg;
    bool m_bootloader = false;
    int m_baud = 115200;
    bool m_configWritten = false;
    // Response mode in effect ("rm"); the stored one is in m_cfg.
    bool m_verbose = false;
    bool m_legacyCommandSet = false;
    // UART test.
    bool m_uartRunning = false;
    int m_uartCount = 0;
    int64_t m_uartTests = 0;
    int m_uartFails01 = 0, m_uartFails23 = 0;
    int64_t m_uartNextUs = -1;
    // Image reception.
    XmodemReceiver m_xmodem;
    XmodemFaults m_xmFaults;
    int m_uploadImage = 0;
    std::size_t m_uploadLength = 0;
    UnitConfig::Library m_libraryBeforeUpload = UnitConfig::Library::Valid;
    int m_imagesReceived = 0;

    // "\rbl": the bootloader checks and starts the library before it answers.
    int64_t m_libraryStartDueUs = -1;

    SimLens m_lens;
};

// How long the bootloader takes to check and start the library after "\rbl".
inline constexpr int64_t kLibraryStartUs = 30'000;

}  // namespace tovsim
