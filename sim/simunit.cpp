/*
 * Models one adapter as a state machine that takes command lines, upload bytes and clock ticks and
 * puts its answers into a UnitOutput. Command tries the commands shared by both modes first, then
 * those of the bootloader or the running library, as m_bootloader says. An accepted upload command
 * arms the XMODEM receiver; XmodemByte then feeds it until FinishUpload takes the image. Delayed
 * work is kept as due times, which Tick must be called to carry out and NextWakeUs reports. Live
 * settings are separate from the defaults in m_cfg, which Reset loads and the write-configuration
 * command updates.
 */
#include "sim/simunit.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "base/numbers.h"
#include "device/commands.h"

namespace tovsim {

namespace {

constexpr int kErrUnknownCommand = 1;
constexpr int kErrBadArgument = 8;
constexpr std::size_t kOldPlatformImageBytes = 16512;
constexpr std::size_t kLargestImage = 4u << 20;

std::string Err(int code) { return commands::ErrorAnswer(code); }

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The command word the adapter sees for one of the program's commands.
bool Is(const std::string& cmd, const std::string& command) { return cmd == commands::Word(command); }

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

}  // namespace

// Takes the last space-separated word, strips lower-case letters and shifted-digit symbols from
// both ends, and reads the dotted numbers left. A single number stands as it is, so "v18" gives
// 18; with a dot the result is (first - 1) * 100 + second, so "v2.13" gives 113. Further parts
// must be readable but do not count. Returns -1 when a part is not a number or is negative.
int LibraryNumberFromName(const std::string& name) {
    const std::size_t sp = name.rfind(' ');
    std::string word = sp == std::string::npos ? name : name.substr(sp + 1);
    // The version word is a letter, the number part and optional letters.
    auto letter = [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::string("!@#$%^&*").find(c) != std::string::npos;
    };
    while (!word.empty() && letter(word.front())) word.erase(word.begin());
    while (!word.empty() && letter(word.back())) word.pop_back();
    std::vector<long long> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = word.find('.', start);
        long long v;
        if (!ReadNumber(word.substr(start, dot == std::string::npos ? std::string::npos : dot - start), v) || v < 0)
            return -1;
        parts.push_back(v);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() == 1) return static_cast<int>(std::min<long long>(parts[0], 1'000'000));
    return static_cast<int>(std::clamp<long long>((parts[0] - 1) * 100 + parts[1], 0, 1'000'000));
}

// Looks only at the first mark in the image. The text after it must be printable ASCII and end in
// a NUL; 79 characters is the longest name accepted, because the loop stops at 80 before looking
// for the NUL. An empty result means no usable name.
std::string LibraryNameFromImage(const std::string& image) {
    static const std::string kMark = "TOVLIB:";
    const std::size_t at = image.find(kMark);
    if (at == std::string::npos) return {};
    std::string name;
    for (std::size_t i = at + kMark.size(); i < image.size() && name.size() < 80; ++i) {
        const char c = image[i];
        if (c == '\0') return name;
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return {};
        name.push_back(c);
    }
    return {};  // no terminating NUL within reach: not a name record
}

bool SimUnit::SupportedBaud(int baud) {
    static constexpr int kRates[] = {9600, 19200, 38400, 57600, 115200, 230400};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

SimUnit::SimUnit(UnitConfig cfg) : m_cfg(std::move(cfg)) { Reset(0); }

void SimUnit::Reset(int64_t) {
    m_baud = m_cfg.defaultBaud;
    m_verbose = m_cfg.verbose;
    m_legacyCommandSet = m_cfg.legacyCommandSet;
    // Without a valid library there is nothing to run, so the unit stays in the bootloader. An
    // image 0 upload cut short by a reset ends up here too, since StartUpload has already marked
    // the library invalid.
    m_bootloader = m_cfg.startInBootloader || m_cfg.library != UnitConfig::Library::Valid;
    m_uartRunning = false;
    m_libraryStartDueUs = -1;
    m_xmodem = XmodemReceiver();
    std::vector<std::string> discard;
    // The lens model outlives the reset, so its reporting is switched off by command; the answers
    // are thrown away because no client asked.
    m_lens.HandleCommand(std::string(commands::Word(commands::ReportingOff())), 0, discard);
    m_lens.HandleCommand(std::string(commands::Word(commands::SelectNoReports())), 0, discard);
}

// A configured name wins over the platform default. FinishUpload stores the name found in a new
// image in the same field, so an upload changes what is reported here.
std::string SimUnit::LibraryName() const {
    if (!m_cfg.libraryName.empty()) return m_cfg.libraryName;
    return m_cfg.newPlatform ? "Canon LC-540 Library v2.13" : "Canon LC-540 Library v18";
}

std::string SimUnit::BootloaderVersion() const {
    if (!m_cfg.bootloaderVersion.empty()) return m_cfg.bootloaderVersion;
    return m_cfg.newPlatform ? "52" : "45";
}

std::string SimUnit::VersionAnswer() const {
    std::string code = m_cfg.platformCode;
    if (code.empty()) code = m_cfg.newPlatform ? "B1" : "C2";
    return commands::VersionAnswer(code, std::to_string(std::max(0, LibraryNumber())));
}

// Reading the flag clears it, so one or more configuration writes since the last call are reported
// once.
bool SimUnit::TakeConfigWritten() {
    const bool w = m_configWritten;
    m_configWritten = false;
    return w;
}

// Unsolicited lens lines pass only while the library runs with the full command set; otherwise
// they are dropped, not queued for later.
void SimUnit::LensLines(const std::vector<std::string>& lines, UnitOutput& out) {
    if (!LibraryRunning() || m_legacyCommandSet) return;
    for (const auto& l : lines) out.Line(l);
}

void SimUnit::Command(const std::string& cmd, int64_t nowUs, UnitOutput& out) {
    if (m_cfg.legacy) {
        // Adapters before V4 know none of these commands and show their banner.
        out.Line(m_cfg.legacyBanner);
        return;
    }
    if (CommonCommand(cmd, nowUs, out)) return;
    if (m_bootloader ? BootloaderCommand(cmd, nowUs, out) : LibraryCommand(cmd, nowUs, out)) return;
    out.Line(Err(kErrUnknownCommand));
}

bool SimUnit::CommonCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out) {
    if (Is(cmd, commands::VersionQuery())) {
        out.Line(m_bootloader ? commands::BootloaderVersionAnswer(BootloaderVersion()) : VersionAnswer());
    } else if (Is(cmd, commands::BootloaderVersionQuery())) {
        // Libraries before 18 cannot report their bootloader's version.
        out.Line(!m_bootloader && LibraryNumber() < 18 ? Err(kErrUnknownCommand) : BootloaderVersion());
    } else if (Is(cmd, commands::HardwareVersionQuery())) {
        out.Line(!m_cfg.hwVersion.empty() ? m_cfg.hwVersion : (m_cfg.newPlatform ? "5.1" : "4.2"));
    } else if (StartsWith(cmd, commands::name::kSerialNumber)) {
        out.Line(Trim(cmd.substr(commands::name::kSerialNumber.size())) == "1" ? m_cfg.serial : Err(kErrBadArgument));
    } else if (Is(cmd, commands::EnterBootloader())) {
        // Leaving the library ends what it was doing: the UART test stops and lens reporting is
        // turned off. A unit already in the bootloader gives the same answer with no change of
        // state.
        if (!m_bootloader) {
            m_bootloader = true;
            m_uartRunning = false;
            std::vector<std::string> discard;
            m_lens.HandleCommand(std::string(commands::Word(commands::ReportingOff())), nowUs, discard);
        }
        out.Line(std::string(commands::kInBootloader));
    } else if (StartsWith(cmd, commands::name::kResponseMode)) {
        const std::string arg = Trim(cmd.substr(commands::name::kResponseMode.size()));
        // Exactly three characters are accepted: "1,0" turns verbose answers on and selects the
        // legacy command set, "0,1" does the reverse of both.
        if (arg.size() == 3 && (arg[0] == '0' || arg[0] == '1') && arg[1] == ',' && (arg[2] == '0' || arg[2] == '1')) {
            // Acknowledged in the old mode, then the new one applies.
            out.Line(std::string(commands::kOk));
            m_verbose = arg[0] == '1';
            m_legacyCommandSet = arg[2] == '0';
        } else {
            out.Line(Err(kErrBadArgument));
        }
    } else if (StartsWith(cmd, commands::name::kBaud)) {
        long long v = 0;
        // The argument counts hundreds of baud, so 1152 asks for 115200. A refused rate leaves the
        // current one in force.
        if (ReadNumber(Trim(cmd.substr(commands::name::kBaud.size())), v) && SupportedBaud(static_cast<int>(v * 100))) {
            out.Line(std::string(commands::kOk));  // still at the old rate
            m_baud = static_cast<int>(v * 100);
        } else {
            out.Line(Err(commands::kErrBadBaud));
        }
    } else if (Is(cmd, commands::WriteConfiguration())) {
        // Until this copy is made, changes of rate and response mode last only to the next Reset,
        // which reloads these three fields.
        m_cfg.defaultBaud = m_baud;
        m_cfg.verbose = m_verbose;
        m_cfg.legacyCommandSet = m_legacyCommandSet;
        m_configWritten = true;
        out.Line(std::string(commands::kOk));
    } else if (Is(cmd, commands::QueryPort())) {
        out.Line(m_cfg.qpSupported ? std::to_string(m_cfg.port) : Err(kErrUnknownCommand));
    } else if (Is(cmd, commands::UartTestStop())) {
        m_uartRunning = false;
        out.Line(std::string(commands::kOk));
    } else {
        return false;
    }
    return true;
}

bool SimUnit::BootloaderCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out) {
    if (Is(cmd, commands::StartLibrary())) {
        // The answer comes once the bootloader has checked the image, as on the
        // real adapter; it is never instant.
        if (m_libraryStartDueUs < 0) m_libraryStartDueUs = nowUs + kLibraryStartUs;
        return true;
    }
    if (!m_cfg.newPlatform && StartsWith(cmd, commands::name::kXmodem)) {
        // The rest of the command must equal the serial number exactly; unlike other arguments it
        // is not trimmed.
        if (cmd.substr(commands::name::kXmodem.size()) != m_cfg.serial) {
            out.Line(Err(kErrBadArgument));
            return true;
        }
        StartUpload(kOldPlatformImageBytes, 0, nowUs, out);
        return true;
    }
    if (m_cfg.newPlatform && StartsWith(cmd, commands::name::kFirmwareUpdate)) {
        Fupdate(cmd, nowUs, out);
        return true;
    }
    // Everything else needs the library.
    out.Line(Err(commands::kErrNoLibrary));
    // Returning true marks the command as answered; false would make Command add an
    // unknown-command error after this one.
    return true;
}

bool SimUnit::LibraryCommand(const std::string& cmd, int64_t nowUs, UnitOutput& out) {
    if (StartsWith(cmd, commands::name::kLibraryName)) {
        out.Line(Trim(cmd.substr(commands::name::kLibraryName.size())) == "1" ? LibraryName() : Err(kErrBadArgument));
        return true;
    }
    if (StartsWith(cmd, commands::name::kUartTestStart)) {
        m_uartRunning = true;
        m_uartCount = 0;
        m_uartTests = 0;
        m_uartFails01 = m_uartFails23 = 0;
        m_uartNextUs = nowUs + m_cfg.uartReportUs;
        out.Line(std::string(commands::kOk));
        return true;
    }
    if (m_cfg.newPlatform && StartsWith(cmd, commands::name::kFirmwareUpdate)) {
        Fupdate(cmd, nowUs, out);
        return true;
    }
    // With the legacy command set, lens commands count as unknown, while the library name, UART
    // test and firmware update above still work.
    if (m_legacyCommandSet) return false;
    std::vector<std::string> lines;
    if (!m_lens.HandleCommand(cmd, nowUs, lines)) return false;
    for (const auto& l : lines) out.Line(l);
    return true;
}

// Expects "image length", with the image from 0 to 15 and the length from 0 to 4 MiB. With the
// library running, "0 20000" is refused while "1 20000" is accepted.
void SimUnit::Fupdate(const std::string& cmd, int64_t nowUs, UnitOutput& out) {
    const std::string args = Trim(cmd.substr(commands::name::kFirmwareUpdate.size()));
    const std::size_t sp = args.find(' ');
    long long image = -1, length = -1;
    // The library can take the other images itself; only the bootloader can
    // replace the library (image 0).
    if (sp == std::string::npos || !ReadNumber(args.substr(0, sp), image) ||
        !ReadNumber(Trim(args.substr(sp + 1)), length) || image < (m_bootloader ? 0 : 1) || image > 15 || length < 0 ||
        length > static_cast<long long>(kLargestImage)) {
        out.Line(Err(kErrBadArgument));
        return;
    }
    StartUpload(static_cast<std::size_t>(length), static_cast<int>(image), nowUs, out);
}

void SimUnit::StartUpload(std::size_t length, int imageNumber, int64_t nowUs, UnitOutput& out) {
    m_uploadImage = imageNumber;
    m_uploadLength = length;
    m_libraryBeforeUpload = m_cfg.library;
    // The library's flash is erased before it is written.
    if (imageNumber == 0) m_cfg.library = UnitConfig::Library::Invalid;
    out.Line(std::string(commands::kOk));
    m_xmodem.Start(nowUs, length, m_xmFaults);
}

void SimUnit::XmodemByte(char c, int64_t nowUs, UnitOutput& out) {
    std::string reply;
    m_xmodem.Feed(c, nowUs, reply);
    // The receiver's last reply must be passed on before FinishUpload replaces the receiver.
    if (!reply.empty()) out.Raw(reply);
    if (m_xmodem.GetState() == XmodemReceiver::State::Done) FinishUpload();
}

void SimUnit::FinishUpload() {
    // XMODEM moves whole blocks, so the data can run past the announced length; with 128-byte
    // blocks, 200 bytes arrive as 256 and are cut back here. The copy must be taken before the
    // receiver is reset. Finishing does not start the library: the client still has to send the
    // start command.
    std::string image = m_xmodem.Data().substr(0, m_uploadLength);
    m_xmodem = XmodemReceiver();
    ++m_imagesReceived;
    if (!m_cfg.imageOut.empty()) {
        std::ofstream f(m_cfg.imageOut, std::ios::binary | std::ios::trunc);
        f.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    if (m_uploadImage != 0) return;
    const std::string name = LibraryNameFromImage(image);
    if (!name.empty()) m_cfg.libraryName = name;
    // An image without a name record keeps the name the library had.
    m_cfg.library = UnitConfig::Library::Valid;
}

void SimUnit::UartTick(int64_t nowUs, UnitOutput& out) {
    if (!m_uartRunning || nowUs < m_uartNextUs) return;
    // Counting from the previous due time keeps the reports from drifting. If a whole period was
    // missed, the schedule restarts from now instead of sending a burst.
    m_uartNextUs += m_cfg.uartReportUs;
    if (m_uartNextUs <= nowUs) m_uartNextUs = nowUs + m_cfg.uartReportUs;
    const int64_t before = m_uartTests;
    m_uartTests += m_cfg.uartTestsPerReport;
    // Counts the multiples of the interval passed in this step: with a failure every 1000 tests,
    // going from 1800 to 2400 gives 2 - 1 = 1. It uses m_uartTests, which does not roll over, so
    // the spacing holds across roll-overs. An interval of 0 means no failures.
    auto failures = [&](int every) { return every > 0 ? static_cast<int>(m_uartTests / every - before / every) : 0; };
    m_uartFails01 += failures(m_cfg.uartFail01Every);
    m_uartFails23 += failures(m_cfg.uartFail23Every);
    m_uartCount += m_cfg.uartTestsPerReport;
    // For example, 65400 plus 200 tests gives 65600: the roll-over line goes out first, then a
    // report with 100. The failure counts carry on.
    if (m_uartCount >= 65500) {
        // The test counter is 16 bits wide; the host carries the roll-overs.
        m_uartCount -= 65500;
        out.Line(std::string(commands::kUartRollOver));
    }
    out.Line(commands::UartReport(m_uartCount, m_uartFails01, m_uartFails23));
}

void SimUnit::LibraryStartTick(int64_t nowUs, UnitOutput& out) {
    if (m_libraryStartDueUs < 0 || nowUs < m_libraryStartDueUs) return;
    m_libraryStartDueUs = -1;
    if (!m_bootloader) return;  // started some other way meanwhile (reset)
    // The library's state is judged when the delay ends, not when the command came. Missing and
    // invalid libraries give different answers, and both leave the unit in the bootloader.
    switch (m_cfg.library) {
        case UnitConfig::Library::Missing:
            out.Line(std::string(commands::kNoLibraryFound));
            break;
        case UnitConfig::Library::Invalid:
            out.Line(Err(commands::kErrNoLibrary));
            break;
        case UnitConfig::Library::Valid:
            out.Line(std::string(commands::kLibraryStarted));
            m_bootloader = false;
            out.Line(LibraryName());  // the library's start-up line
            break;
    }
}

void SimUnit::Tick(int64_t nowUs, UnitOutput& out) {
    if (m_xmodem.Active()) {
        std::string reply;
        m_xmodem.Tick(nowUs, reply);
        if (!reply.empty()) out.Raw(reply);
    }
    UartTick(nowUs, out);
    LibraryStartTick(nowUs, out);
    std::vector<std::string> lines;
    // The lens model is ticked in every mode so that its timers keep moving; LensLines decides
    // whether its lines are sent.
    m_lens.Tick(nowUs, lines);
    LensLines(lines, out);
}

// Returns the earliest pending time, or -1 if there is none; negative candidates are skipped, so
// -1, 500 and 300 give 300. The UART time counts only while the test runs, because it keeps its
// old value after a stop and would be reported as overdue from then on.
int64_t SimUnit::NextWakeUs() const {
    int64_t w = -1;
    auto take = [&w](int64_t t) {
        if (t >= 0 && (w < 0 || t < w)) w = t;
    };
    take(m_xmodem.NextWakeUs());
    if (m_uartRunning) take(m_uartNextUs);
    take(m_libraryStartDueUs);
    take(m_lens.NextWakeUs());
    return w;
}

}  // namespace tovsim
