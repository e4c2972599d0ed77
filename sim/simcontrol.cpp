// Run-time control lines of the simulated adapter (stdin or control socket).
#include <sstream>
#include "base/numbers.h"
#include "device/commands.h"
#include "sim/simadapter.h"

namespace tovsim {

namespace {

// Splits at whitespace, so a blank line gives an empty vector, which Control answers with nullopt.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// Returns what follows the first words of a line with its inner spacing kept, which joining Words
// again would lose. For "attach  EF 50mm" and words = 1, pos goes 0, 6, 8 and the result is "EF
// 50mm". A line that ends too early gives an empty string.
std::string Rest(const std::string& line, std::size_t words) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < words; ++i) {
        pos = line.find_first_not_of(' ', pos);
        if (pos == std::string::npos) return {};
        pos = line.find(' ', pos);
        if (pos == std::string::npos) return {};
    }
    pos = line.find_first_not_of(' ', pos);
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

// Writes v just when the word is recognised, so it can sit in an && chain. The comma makes the
// result true even where v becomes false.
bool OnOff(const std::string& s, bool& v) {
    if (s == "on" || s == "1") return v = true, true;
    if (s == "off" || s == "0") return v = false, true;
    return false;
}

// Answer for a command that is known but whose arguments don't fit.
const char* kBadArgs = "error: bad arguments";

}  // namespace

// Control has no branch for help or quit and returns nullopt for both, although they are listed
// here.
const char* SimAdapter::ControlHelp() {
    return "  attach [LENS]        attach a lens, named as for --lens (default: the last one)\n"
           "  detach               remove the lens\n"
           "  manual on|off        the lens's manual-focus switch (flags bit 20 hex)\n"
           "  flags HEX|off        force the flags word, or stop forcing it\n"
           "  focus N / zoom N     turn the focus (0-16383) or zoom (0-65535) ring by hand\n"
           "  lenserror on|off     the lens stops answering the adapter (ERR3)\n"
           "  silent on|off        the adapter neither acts nor answers\n"
           "  silent after MS      ... from MS milliseconds from now\n"
           "  delay MS             send everything MS milliseconds late\n"
           "  drop K               lose every K-th line sent (0: none)\n"
           "  crlf on|off          end lines with CR LF instead of CR\n"
           "  garbage K|now        a line of noise before every K-th line (0: none), or one now\n"
           "  xm nak K             refuse every K-th image block once (0: none)\n"
           "  xm cancel N          answer image block N with CAN CAN\n"
           "  xm err N [CODE]      answer image block N with ERR<CODE> (default 15)\n"
           "  xm error N [WORD]    answer image block N with Error:<n>:<WORD> (default Verify)\n"
           "  xm silent on|off     swallow image blocks without an answer\n"
           "  xm eot-ack on|off    off: take the end of a complete image without an ACK\n"
           "  xm off               no upload faults\n"
           "  mode bootloader|library   switch the root adapter's firmware\n"
           "  library valid|missing|invalid   state of the root adapter's library\n"
           "  qp N                 interface port the root adapter reports (4 USB, 0 Bluetooth)\n"
           "  baud N               change the adapter's rate without telling the host\n"
           "  uart step N | uart fail01 K | uart fail23 K   UART test counts and failures\n"
           "  send TEXT            the addressed adapter sends the line TEXT\n"
           "  reset                power cycle (stored configuration, library restarted)\n"
           "  unplug MS            close the pty for MS milliseconds, then come back\n"
           "  status               one line describing the adapter's state\n"
           "  help                 this list\n"
           "  quit                 end the simulator\n";
}

// Describes unit 0, except for the route and the silence, which belong to the adapter. The silence
// is judged at m_nowUs, so that has to be up to date before the call.
std::string SimAdapter::Status() const {
    const SimUnit& root = *m_units[0];
    std::ostringstream s;
    s << "status mode="
      << (root.Config().legacy  ? "legacy"
          : root.InBootloader() ? "bootloader"
                                : "library")
      << " baud=" << root.Baud() << " verbose=" << (root.Verbose() ? 1 : 0)
      << " legacyset=" << (root.LegacyCommandSet() ? 1 : 0) << " route=";
    // Joins the route with commas: a route of 0 and 2 prints as route=0,2.
    for (std::size_t i = 0; i < m_route.size(); ++i) s << (i ? "," : "") << m_route[i];
    const SimLens& lens = root.Lens();
    // std::hex sticks to the stream, so std::dec has to follow the flags or the image count
    // further on would come out in hex.
    s << " lens=" << (lens.Attached() ? 1 : 0) << " focus=" << lens.FocusPosition() << " iris=" << lens.IrisEighths()
      << " zoom=" << lens.ZoomPosition() << " flags=" << std::hex << lens.Flags() << std::dec
      << " reporting=" << (lens.ReportingOn() ? 1 : 0) << " uart=" << (root.UartTestRunning() ? 1 : 0)
      << " images=" << root.ImagesReceived() << " xmodem=" << (root.InXmodem() ? 1 : 0)
      << " silent=" << (Silent(m_nowUs) ? 1 : 0) << " library=" << root.LibraryName();
    return s.str();
}

// Returns nullopt for an empty line or an unknown command, otherwise the answer text. Each branch
// tests the argument count and form in its condition or right after it; a command that matches no
// branch falls to the table at the end.
std::optional<std::string> SimAdapter::Control(const std::string& line, int64_t nowUs) {
    // Set before any branch runs, because Status reads the time from this member.
    m_nowUs = nowUs;
    const auto w = Words(line);
    if (w.empty()) return std::nullopt;
    const std::string& cmd = w[0];
    SimUnit& root = *m_units[0];
    SimLens& lens = root.Lens();
    std::vector<std::string> lines;
    long long n = 0;
    bool flag = false;
    // Hands the lines the lens produced to the root unit. Branches that pass lines to the lens
    // have to end here, or the reports collected in it are lost.
    auto done = [&]() -> std::string {
        root.LensLines(lines, *this);
        return "ok";
    };

    if (cmd == "attach") {
        // Works on a copy: lastLens and the attached lens change after the name has been resolved,
        // so a misspelt name leaves both as they were.
        SimLensSpec lensSpec = lastLens;
        // Lens names contain spaces, so the rest of the line is taken rather than w[1].
        const std::string name = Rest(line, 1);
        if (!name.empty()) {
            std::optional<SimLensSpec> found = lensResolver ? lensResolver(name) : SimLens::BuiltInLens(name);
            if (!found) return "error: no lens named " + name;
            lensSpec = *found;
        }
        if (lens.Attached()) lens.Detach(nowUs, lines);
        lastLens = lensSpec;
        lens.Attach(lensSpec, nowUs, lines);
        return done();
    }
    if (cmd == "detach") {
        // Without a lens this adds no lines and still answers ok.
        lens.Detach(nowUs, lines);
        return done();
    }
    if (cmd == "manual" && w.size() == 2 && OnOff(w[1], flag)) {
        lens.SetManualFocus(flag, nowUs, lines);
        return done();
    }
    if (cmd == "flags" && w.size() == 2) {
        // Tested before the number, since the word is no hex value but lifts the override.
        if (w[1] == "off") {
            lens.SetFlagsOverride(std::nullopt, nowUs, lines);
            return done();
        }
        // Base 16, so "flags 20" forces the value 32. The range is checked in long long, before
        // the cast to 32 bits could cut anything off.
        if (!ReadNumber(w[1], n, 16) || n < 0 || n > 0xFFFFFFFFLL) return kBadArgs;
        lens.SetFlagsOverride(static_cast<uint32_t>(n), nowUs, lines);
        return done();
    }
    if ((cmd == "focus" || cmd == "zoom") && w.size() == 2 && ReadNumber(w[1], n)) {
        // Positions out of range are refused here, although the lens would clamp them.
        if (n < 0 || n > (cmd == "focus" ? 16383 : 65535)) return kBadArgs;
        if (cmd == "focus")
            lens.SetFocusByHand(static_cast<int>(n), nowUs, lines);
        else
            lens.SetZoomByHand(static_cast<int>(n), nowUs, lines);
        return done();
    }
    if (cmd == "lenserror" && w.size() == 2 && OnOff(w[1], flag)) {
        lens.SetLensError(flag);
        return "ok";
    }
    if (cmd == "silent") {
        if (w.size() == 2 && OnOff(w[1], flag)) {
            // An explicit on or off also cancels a silence still waiting for its time.
            m_faults.silent = flag;
            m_faults.silentAtUs = -1;
            return "ok";
        }
        if (w.size() == 3 && w[1] == "after" && ReadNumber(w[2], n) && n >= 0) {
            // Ends a present silence first, so the adapter answers until the deadline. "silent
            // after 250" sets it to nowUs + 250000.
            m_faults.silent = false;
            m_faults.silentAtUs = nowUs + n * 1000;
            return "ok";
        }
        return kBadArgs;
    }
    if (cmd == "delay" && w.size() == 2 && ReadNumber(w[1], n) && n >= 0) {
        m_faults.delayUs = n * 1000;
        return "ok";
    }
    if (cmd == "drop" && w.size() == 2 && ReadNumber(w[1], n) && n >= 0) {
        m_faults.dropEvery = static_cast<int>(n);
        // drop and garbage both restart this one counter, so setting either begins the count of
        // the other anew.
        m_linesSent = 0;
        return "ok";
    }
    if (cmd == "crlf" && w.size() == 2 && OnOff(w[1], flag)) {
        m_faults.crlf = flag;
        return "ok";
    }
    if (cmd == "garbage" && w.size() == 2) {
        if (w[1] == "now") {
            // A silent adapter sends no noise either, yet the command still answers ok. The line
            // end follows the crlf setting.
            if (!Silent(nowUs)) Push(Garbage() + (m_faults.crlf ? "\r\n" : "\r"));
            return "ok";
        }
        if (!ReadNumber(w[1], n) || n < 0) return kBadArgs;
        m_faults.garbageEvery = static_cast<int>(n);
        m_linesSent = 0;
        return "ok";
    }
    if (cmd == "xm" && w.size() >= 2) {
        XmodemFaults& f = root.UploadFaults();
        if (w[1] == "off" && w.size() == 2) {
            // Assigning a fresh value clears all upload faults at once, including silent and
            // noEotAck.
            f = XmodemFaults();
            return "ok";
        }
        if (w[1] == "silent" && w.size() == 3 && OnOff(w[2], flag)) {
            f.silent = flag;
            return "ok";
        }
        if (w[1] == "eot-ack" && w.size() == 3 && OnOff(w[2], flag)) {
            // The option names the ACK, the field its absence, hence the negation.
            f.noEotAck = !flag;
            return "ok";
        }
        // The remaining forms share a number in the third word, so it is parsed once for them. "xm
        // silent maybe" also ends here, as its last word is no number.
        if (w.size() < 3 || !ReadNumber(w[2], n) || n < 0) return kBadArgs;
        if (w[1] == "nak" && w.size() == 3) {
            f.nakEvery = static_cast<int>(n);
        } else if (w[1] == "cancel" && w.size() == 3) {
            f.cancelAtBlock = static_cast<int>(n);
        } else if (w[1] == "err" && w.size() <= 4) {
            long long code = 15;
            if (w.size() == 4 && !ReadNumber(w[3], code)) return kBadArgs;
            f.errAtBlock = static_cast<int>(n);
            f.errCode = static_cast<int>(code);
        } else if (w[1] == "error") {
            f.errorAtBlock = static_cast<int>(n);
            // Taken from the line, so the word may contain spaces: "xm error 4 Bad flash" stores
            // "Bad flash".
            const std::string word = Rest(line, 3);
            f.errorWord = word.empty() ? "Verify" : word;
        } else {
            return kBadArgs;
        }
        return "ok";
    }
    if (cmd == "mode" && w.size() == 2 && (w[1] == "bootloader" || w[1] == "library")) {
        // Both directions go through Command, the same entry a command word takes, rather than
        // setting the mode directly. Asking for the library while it already runs does nothing and
        // answers ok.
        if (w[1] == "bootloader") {
            root.Command(std::string(commands::Word(commands::EnterBootloader())), nowUs, *this);
        } else if (root.InBootloader()) {
            // Comes before the start command and overrides an earlier "library missing" or
            // "library invalid".
            root.MutableConfig().library = UnitConfig::Library::Valid;
            root.Command(std::string(commands::Word(commands::StartLibrary())), nowUs, *this);
        }
        return "ok";
    }
    if (cmd == "library" && w.size() == 2) {
        // Changes the configuration alone; unlike mode, no command is issued here.
        auto& lib = root.MutableConfig().library;
        if (w[1] == "valid")
            lib = UnitConfig::Library::Valid;
        else if (w[1] == "missing")
            lib = UnitConfig::Library::Missing;
        else if (w[1] == "invalid")
            lib = UnitConfig::Library::Invalid;
        else
            return kBadArgs;
        return "ok";
    }
    if (cmd == "qp" && w.size() == 2 && ReadNumber(w[1], n) && n >= 0 && n <= 4) {
        root.MutableConfig().port = static_cast<int>(n);
        return "ok";
    }
    if (cmd == "baud" && w.size() == 2 && ReadNumber(w[1], n) && n > 0 && n <= 4000000) {
        root.SetBaud(static_cast<int>(n));
        return "ok";
    }
    // Zero is let through for the two failure intervals. "uart step 0" fails its own test, matches
    // no other name and ends as bad arguments.
    if (cmd == "uart" && w.size() == 3 && ReadNumber(w[2], n) && n >= 0) {
        UnitConfig& c = root.MutableConfig();
        if (w[1] == "step" && n > 0)
            c.uartTestsPerReport = static_cast<int>(n);
        else if (w[1] == "fail01")
            c.uartFail01Every = static_cast<int>(n);
        else if (w[1] == "fail23")
            c.uartFail23Every = static_cast<int>(n);
        else
            return kBadArgs;
        return "ok";
    }
    if (cmd == "send") {
        InjectLine(Rest(line, 1), nowUs);
        return "ok";
    }
    if (cmd == "reset" && w.size() == 1) {
        // Every unit restarts, not just the root. The route then goes back to unit 0 alone, and a
        // partly received line is dropped so that it can't join the next one.
        for (auto& u : m_units) u->Reset(nowUs);
        m_route.assign(1, 0);
        m_rx.clear();
        return "ok";
    }
    if (cmd == "status" && w.size() == 1) return Status();
    // Has to name each command handled above. One left out would, when given bad arguments, return
    // nullopt like an unknown word instead of the error text.
    static const char* kKnown[] = {"attach",  "detach", "manual", "flags", "focus",   "zoom",  "lenserror",
                                   "silent",  "delay",  "drop",   "crlf",  "garbage", "xm",    "mode",
                                   "library", "qp",     "baud",   "uart",  "send",    "reset", "status"};
    for (const char* k : kKnown)
        if (cmd == k) return kBadArgs;
    return std::nullopt;
}

}  // namespace tovsim
