/*
 * Turns the simulator's command line into a SimOptions value, keeps a few unit settings in a small
 * key=value file, and finds the lens model that a lens argument names. ParseOptions walks the
 * arguments once, hands the chain layout to ParseChain, and checks the chain's ports against the
 * rest when the whole line has been read. Lens text is merely stored during parsing; ResolveLens
 * looks it up in a separate call. LoadState and SaveState must agree on the same three keys.
 * Nothing is remembered between calls: results go into the caller's structures or the return
 * value.
 */
#include "sim/simoptions.h"
#include "base/numbers.h"

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tovsim {

namespace {

// "N" or "N:rest".
bool NumberAndRest(const std::string& s, long long& n, std::string& rest) {
    // Splits at the first colon, so the rest may itself contain colons: "5:a:b" gives 5 and "a:b".
    // Both "5" and "5:" leave rest empty, which the callers take as "keep the default".
    const std::size_t colon = s.find(':');
    rest = colon == std::string::npos ? std::string() : s.substr(colon + 1);
    // Without a colon the length is npos, and substr then takes the whole text. rest has already
    // been written by now, even when the number turns out to be bad.
    return ReadNumber(s.substr(0, colon), n);
}

// A serial number as a unit may carry one: up to 32 letters, digits, ".",
// "-" and "_", at least one of them a letter or a digit ("20417", "A0042").
bool SerialNumberText(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    bool alnum = false;
    for (const char c : s) {
        // The cast matters: isalnum is undefined for negative values, and a plain char holding a
        // non-ASCII byte can be negative.
        const bool letterOrDigit = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (!letterOrDigit && c != '.' && c != '-' && c != '_') return false;
        alnum = alnum || letterOrDigit;
    }
    // False for text made purely of punctuation: "-._" passes the character test above but has no
    // letter or digit.
    return alnum;
}

}  // namespace

std::string UsageText() {
    std::string u =
        "Usage: tov-adapter-sim [options]\n"
        "Plays an LC-540 lens adapter (or a chain of them) on a pseudo-terminal.\n"
        "Prints \"PTY <slave path>\" as its first line and runs until SIGINT/SIGTERM.\n"
        "\n"
        "Link:\n"
        "  --link PATH            keep a symlink PATH to the pty (re-created after an unplug)\n"
        "  --baud N               line rate after power-on (default: stored, else 115200)\n"
        "  --state FILE           stored configuration (\"wc\"): default rate, verbose, legacy set\n"
        "  --pace                 send and consume bytes at the line rate (10 bits per byte)\n"
        "  --control PATH         also accept control lines on a unix socket at PATH\n"
        "  --no-stdin             do not read control lines from stdin\n"
        "  --sent-log FILE        record every line written to the pty, with its time (see sim/README.md)\n"
        "Adapter:\n"
        "  --platform old|new     old: library v18, \"xm\" uploads; new: library v2.13, \"fupdate\"\n"
        "  --library NAME         library name line (e.g. \"Canon LC-540 Library v19y\")\n"
        "  --library-version V    library version word without its v (e.g. 17, 19y, 2.13)\n"
        "  --platform-code C      version answer code C2, CB or B1 (default C2 old, B1 new)\n"
        "  --bootloader-version V bootloader version (default 45 old, 52 new)\n"
        "  --hw-version TEXT      \"hv\" answer, any text (e.g. 4.2b; default 4.2 old, 5.1 new)\n"
        "  --serial TEXT          \"sn 1\" answer and the number \"xm\" expects: letters, digits, \".\", \"-\",\n"
        "                         \"_\" (e.g. A0042; default 20417)\n"
        "  --bootloader           start in the bootloader\n"
        "  --no-library           no library installed (\"\\rbl\" answers \"No library found\")\n"
        "  --bad-library          library invalid (\"\\rbl\" answers \"ERR17\")\n"
        "  --legacy               an adapter before V4: every command shows its banner\n"
        "  --legacy-banner TEXT   that banner (default \"LC-540 Lens Adapter V3.20\")\n"
        "  --qp N                 port the adapter is addressed through: 4 USB, 0 Bluetooth, 1-3 RS-232 (default 1)\n"
        "  --no-qp                \"qp\" is unknown to the first adapter\n"
        "  --no-routing           the first adapter refuses \"rt\"\n"
        "  --chain LAYOUT         adapters behind this one: N (a line of N, each on port 3 of the one\n"
        "                         before) or parent.port=upport[:FLAG...],... with the flags no-qp,\n"
        "                         no-routing and silent (see sim/README.md)\n"
        "  --image-out FILE       write every received image to FILE (chained adapters: FILE.<n>)\n"
        "  --uart-step N          UART test: tests per report (10 reports a second, default 50)\n"
        "  --uart-fail01 K, --uart-fail23 K   one failure of that chip every K tests\n"
        "Lens:\n"
        "  --lens NAME            built-in lens (prime, zoom, powerzoom, noscale, slowscale), a lens-list name, or a\n"
        "                         lens described as a lens-list line (\"My 35-70mm f/3.5-4.5::fn:22 pz:1\")\n"
        "  --lens-list FILE       lens list to pick --lens from (default: beside the program)\n"
        "  --no-lens              start without a lens\n"
        "  --manual-focus         the lens's focus switch is at MF\n"
        "  --ls-report-form       answer \"ls\" in the lens report's form, \"@:\" before the status\n"
        "  --flags HEX            force the flags word\n"
        "Faults:\n"
        "  --silent               neither act on nor answer anything (a hung adapter)\n"
        "  --silent-after MS      ... from MS milliseconds after start\n"
        "  --silent-after-commands N   ... once it has answered N commands\n"
        "  --delay MS             send every answer MS milliseconds late\n"
        "  --drop K               lose every K-th line\n"
        "  --crlf                 end lines with CR LF\n"
        "  --garbage K            a line of noise before every K-th line\n"
        "  --xm-nak K             refuse every K-th image block once\n"
        "  --xm-cancel N          answer image block N with CAN CAN\n"
        "  --xm-err N[:CODE]      answer image block N with ERR<CODE> (default 15)\n"
        "  --xm-error N[:WORD]    answer image block N with Error:<n>:<WORD> (default Verify)\n"
        "  --xm-silent            swallow image blocks without answering\n"
        "  --xm-no-eot-ack        take the end of a complete image (EOT) without an ACK\n"
        "  --help                 this text\n"
        "  --version              the version of the program\n"
        "\n"
        "Control lines (stdin, or the --control socket), one per line:\n";
    // The control-line section is completed by SimAdapter's own text, so the "Control lines"
    // heading has to stay last in the literal above.
    u += SimAdapter::ControlHelp();
    return u;
}

// Accepts a plain count or a comma-separated list of links. Adapter 0 is the one on the pty, and
// chain[k] describes adapter k + 1. The old contents are dropped first, and after a false return
// the vector may still hold the links read before the bad one, so callers must not use it then.
bool ParseChain(const std::string& text, std::vector<ChainLink>& chain) {
    chain.clear();
    long long n = 0;
    if (ReadNumber(text, n)) {
        // A count of 0 is valid and yields an empty chain, unlike the list form, which must
        // produce at least one link.
        if (n < 0 || n > 20) return false;
        // For "3" this builds the links 0 to 1, 1 to 2 and 2 to 3, each leaving through port 3 of
        // the parent and entering through port 2 of the new adapter.
        for (int i = 1; i <= n; ++i) chain.push_back({i - 1, 3, 2});
        return true;
    }
    std::istringstream in(text);
    std::string item;
    // A trailing comma adds no item, because getline finds nothing after it; an empty item between
    // two commas has no "." or "=" and is refused below.
    while (std::getline(in, item, ',')) {
        long long parent, port, up;
        // "parent.port=upport", then ":flag" for each way the adapter differs.
        const std::size_t colon = item.find(':');
        const std::string link = item.substr(0, colon);
        // For "1.4=2" the dot is at 1 and the equals sign at 3, giving parent 1, port 4 and upward
        // port 2.
        const std::size_t dot = link.find('.'), eq = link.find('=');
        // The position tests must come before the substr calls: they ensure that "=" follows ".",
        // so the length eq - dot - 1 cannot wrap around.
        if (dot == std::string::npos || eq == std::string::npos || eq < dot ||
            !ReadNumber(link.substr(0, dot), parent) || !ReadNumber(link.substr(dot + 1, eq - dot - 1), port) ||
            !ReadNumber(link.substr(eq + 1), up))
            return false;
        // The number this adapter will get. Requiring parent < index lets a link refer just to
        // adapters listed before it, which rules out loops and makes the first item hang off
        // adapter 0. It also keeps the later lookup chain[parent - 1] in range.
        const long long index = static_cast<long long>(chain.size()) + 1;
        if (parent < 0 || parent >= index || port < 0 || port > 4 || up < 0 || up > 4) return false;
        // One port of a parent can carry one adapter. A clash with the parent's own upward port is
        // not tested here, since the first adapter's port is known to ParseOptions alone.
        for (const auto& c : chain)
            if (c.parent == parent && c.port == port) return false;
        // The range checks above make these narrowing casts exact. The flag members keep their
        // defaults unless a word below changes them.
        ChainLink added{static_cast<int>(parent), static_cast<int>(port), static_cast<int>(up)};
        // With "0.3=2:no-qp:silent" this stream holds "no-qp:silent", read word by word; an
        // unknown word rejects the whole chain.
        std::istringstream flags(colon == std::string::npos ? std::string() : item.substr(colon + 1));
        std::string flag;
        while (std::getline(flags, flag, ':')) {
            if (flag == "no-qp")
                added.qpSupported = false;
            else if (flag == "no-routing")
                added.routingSupported = false;
            else if (flag == "silent")
                added.silent = true;
            else
                return false;
        }
        chain.push_back(added);
    }
    return !chain.empty();
}

// Stops at the first bad argument and returns false with a message, if error is not null; options
// handled before it have already changed opt. When an option is repeated, the later value replaces
// the earlier one.
bool ParseOptions(const std::vector<std::string>& args, SimOptions& opt, std::string* error) {
    auto fail = [error](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        // Splits "--name=value" at the first equals sign, so a value may contain more of them:
        // "--chain=0.3=2" becomes the name "--chain" and the value "0.3=2".
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Fetches the option's value, either the part after "=" or the next argument. The second
        // case advances i, so call it once per option, and not for plain switches, or the
        // following option would be swallowed. The next argument is taken as it stands, even if it
        // starts with "--". hasValue, not an empty test, decides, so "--name=" passes an empty
        // value.
        auto need = [&](std::string& v) {
            if (hasValue) {
                v = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        // Both limits are inclusive. v is overwritten before the range is tested, so callers read
        // into the scratch variable n and copy it to opt after success.
        auto needInt = [&](long long& v, long long lo, long long hi) {
            std::string s;
            return need(s) && ReadNumber(s, v) && v >= lo && v <= hi;
        };
        long long n = 0;
        std::string s;
        if (name == "--help" || name == "-h")
            opt.help = true;
        else if (name == "--version")
            opt.version = true;
        else if (name == "--link") {
            if (!need(opt.linkPath)) return fail("--link needs a path");
        } else if (name == "--state") {
            if (!need(opt.statePath)) return fail("--state needs a file");
        } else if (name == "--control") {
            if (!need(opt.controlPath)) return fail("--control needs a path");
        } else if (name == "--sent-log") {
            if (!need(opt.sentLogPath)) return fail("--sent-log needs a path");
        } else if (name == "--no-stdin")
            opt.readStdin = false;
        else if (name == "--baud") {
            if (!needInt(n, 1, 4000000)) return fail("--baud needs a rate");
            opt.baud = static_cast<int>(n);
        } else if (name == "--pace")
            opt.pace = true;
        else if (name == "--platform") {
            if (!need(s) || (s != "old" && s != "new")) return fail("--platform is old or new");
            opt.unit.newPlatform = s == "new";
        } else if (name == "--library") {
            if (!need(opt.unit.libraryName)) return fail("--library needs a name");
        } else if (name == "--library-version") {
            if (!need(s) || s.empty()) return fail("--library-version needs a version");
            // Fills the same field as --library, so whichever of the two comes later on the
            // command line wins. The "v" is added here: "19y" ends up as "v19y".
            opt.unit.libraryName = "Canon LC-540 Library v" + s;
        } else if (name == "--platform-code") {
            if (!need(s) || (s != "C2" && s != "CB" && s != "B1")) return fail("--platform-code is C2, CB or B1");
            opt.unit.platformCode = s;
        } else if (name == "--bootloader-version") {
            if (!need(opt.unit.bootloaderVersion)) return fail("--bootloader-version needs a value");
        } else if (name == "--hw-version") {
            if (!need(opt.unit.hwVersion)) return fail("--hw-version needs a value");
        } else if (name == "--serial") {
            if (!need(s) || !SerialNumberText(s)) return fail("--serial needs letters, digits, \".\", \"-\" or \"_\"");
            opt.unit.serial = s;
        } else if (name == "--bootloader")
            opt.unit.startInBootloader = true;
        else if (name == "--no-library")
            opt.unit.library = UnitConfig::Library::Missing;
        else if (name == "--bad-library")
            opt.unit.library = UnitConfig::Library::Invalid;
        else if (name == "--legacy")
            opt.unit.legacy = true;
        else if (name == "--legacy-banner") {
            if (!need(opt.unit.legacyBanner)) return fail("--legacy-banner needs a text");
        } else if (name == "--qp") {
            if (!needInt(n, 0, 4)) return fail("--qp is 0 to 4");
            opt.unit.port = static_cast<int>(n);
        } else if (name == "--no-qp")
            opt.unit.qpSupported = false;
        else if (name == "--no-routing")
            opt.unit.routingSupported = false;
        else if (name == "--chain") {
            // ParseChain empties the vector first, so a second --chain replaces the first one
            // instead of extending it.
            if (!need(s) || !ParseChain(s, opt.chain)) return fail("--chain: bad chain " + s);
        } else if (name == "--image-out") {
            if (!need(opt.unit.imageOut)) return fail("--image-out needs a file");
        } else if (name == "--uart-step") {
            if (!needInt(n, 1, 65000)) return fail("--uart-step needs a count");
            opt.unit.uartTestsPerReport = static_cast<int>(n);
        } else if (name == "--uart-fail01") {
            if (!needInt(n, 0, 1 << 30)) return fail("--uart-fail01 needs a count");
            opt.unit.uartFail01Every = static_cast<int>(n);
        } else if (name == "--uart-fail23") {
            if (!needInt(n, 0, 1 << 30)) return fail("--uart-fail23 needs a count");
            opt.unit.uartFail23Every = static_cast<int>(n);
        } else if (name == "--lens") {
            if (!need(opt.lens)) return fail("--lens needs a name");
        } else if (name == "--lens-list") {
            if (!need(opt.lensList)) return fail("--lens-list needs a file");
        } else if (name == "--no-lens")
            opt.noLens = true;
        else if (name == "--manual-focus")
            opt.manualFocus = true;
        else if (name == "--ls-report-form")
            opt.statusAnswerPrefixed = true;
        else if (name == "--flags") {
            // Read as base 16. The upper limit is the largest 32-bit value, so the cast below
            // drops no bits.
            if (!need(s) || !ReadNumber(s, n, 16) || n < 0 || n > 0xFFFFFFFFLL)
                return fail("--flags needs a hexadecimal word");
            opt.flags = static_cast<uint32_t>(n);
        } else if (name == "--silent")
            opt.faults.silent = true;
        else if (name == "--silent-after-commands") {
            if (!needInt(n, 1, 1LL << 30)) return fail("--silent-after-commands needs a count");
            opt.faults.silentAfterCommands = static_cast<int>(n);
        } else if (name == "--silent-after") {
            if (!needInt(n, 0, 1LL << 40)) return fail("--silent-after needs milliseconds");
            opt.silentAfterMs = n;
        } else if (name == "--delay") {
            if (!needInt(n, 0, 1LL << 30)) return fail("--delay needs milliseconds");
            // Stored in microseconds: 250 becomes 250000. The product is formed in long long
            // because the largest accepted value, about 1.07e12 after scaling, does not fit 32
            // bits.
            opt.faults.delayUs = n * 1000;
        } else if (name == "--drop") {
            if (!needInt(n, 0, 1 << 30)) return fail("--drop needs a count");
            opt.faults.dropEvery = static_cast<int>(n);
        } else if (name == "--crlf")
            opt.faults.crlf = true;
        else if (name == "--garbage") {
            if (!needInt(n, 0, 1 << 30)) return fail("--garbage needs a count");
            opt.faults.garbageEvery = static_cast<int>(n);
        } else if (name == "--xm-nak") {
            if (!needInt(n, 0, 1 << 30)) return fail("--xm-nak needs a count");
            opt.upload.nakEvery = static_cast<int>(n);
        } else if (name == "--xm-cancel") {
            // Block numbers start at 1 here, so 0 is refused, while the "every K" counts such as
            // --xm-nak accept 0.
            if (!needInt(n, 1, 1 << 30)) return fail("--xm-cancel needs a block");
            opt.upload.cancelAtBlock = static_cast<int>(n);
        } else if (name == "--xm-err") {
            std::string rest;
            if (!need(s) || !NumberAndRest(s, n, rest) || n < 1) return fail("--xm-err needs BLOCK[:CODE]");
            // Must be stored before the code is read, because the next line reuses n. "5:17" sets
            // block 5 and code 17; "5" sets the block and leaves errCode as it was.
            opt.upload.errAtBlock = static_cast<int>(n);
            if (!rest.empty() && !ReadNumber(rest, n)) return fail("--xm-err needs BLOCK[:CODE]");
            if (!rest.empty()) opt.upload.errCode = static_cast<int>(n);
        } else if (name == "--xm-error") {
            std::string rest;
            if (!need(s) || !NumberAndRest(s, n, rest) || n < 1) return fail("--xm-error needs BLOCK[:WORD]");
            opt.upload.errorAtBlock = static_cast<int>(n);
            // The word is taken as plain text, not as a number; without one the previous errorWord
            // stays.
            if (!rest.empty()) opt.upload.errorWord = rest;
        } else if (name == "--xm-silent")
            opt.upload.silent = true;
        else if (name == "--xm-no-eot-ack")
            opt.upload.noEotAck = true;
        else
            return fail("unknown option " + args[i] + " (see --help)");
    }
    // A port leads either towards the computer or to another adapter.
    for (const ChainLink& link : opt.chain) {
        // The port of the parent that points back to the computer: the --qp port for adapter 0,
        // otherwise the upward port of the parent's own link. This has to wait until the loop is
        // over, as --qp may follow --chain. With "--chain 2" the first link uses port 3 of adapter
        // 0, so adding "--qp 3" is refused.
        const int hostSide =
            link.parent == 0 ? opt.unit.port : opt.chain[static_cast<std::size_t>(link.parent) - 1].upPort;
        if (link.port == hostSide)
            return fail("--chain: port " + std::to_string(link.port) + " of adapter " + std::to_string(link.parent) +
                        " leads to the computer");
    }
    return true;
}

// Returns false just when the file cannot be opened, leaving cfg untouched. Lines without "=",
// with a non-numeric value or with an unknown key are skipped, so a partly readable file still
// supplies its good settings and the others keep the values cfg came with.
bool LoadState(const std::string& path, UnitConfig& cfg) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        long long v = 0;
        if (!ReadNumber(line.substr(eq + 1), v)) continue;
        // A rate the unit does not support falls through to the other keys, matches none of them
        // and is ignored, so defaultBaud keeps its earlier value.
        if (key == "baud" && SimUnit::SupportedBaud(static_cast<int>(v)))
            cfg.defaultBaud = static_cast<int>(v);
        else if (key == "verbose")
            cfg.verbose = v != 0;
        else if (key == "legacy")
            cfg.legacyCommandSet = v != 0;
    }
    return true;
}

bool SaveState(const std::string& path, const UnitConfig& cfg) {
    // Written beside and renamed, so that a crash never leaves half a file.
    const std::string tmp = path + ".tmp";
    {
        // The surrounding block destroys the stream, and so closes the file, before the rename
        // below.
        std::ofstream f(tmp, std::ios::trunc);
        if (!f) return false;
        // The keys and the 1/0 form must match what LoadState reads; a setting added here needs
        // its branch there.
        f << "baud=" << cfg.defaultBaud << "\nverbose=" << (cfg.verbose ? 1 : 0)
          << "\nlegacy=" << (cfg.legacyCommandSet ? 1 : 0) << "\n";
        // Forces the buffered text out now, so that a write error such as a full disk is noticed
        // while the previous state file is still in place.
        if (!f.flush()) return false;
    }
    // The temporary name differs just by its suffix, so both files are in the same directory, and
    // rename replaces an existing target in one step.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string DefaultLensListPath() {
    char buf[4096];
    // readlink adds no terminating zero and returns the byte count, which is why the string below
    // is built from buf and n. The path is the Linux link to the running executable.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // With no usable executable path the bare file name is returned, which is then looked up in
    // the working directory.
    if (n <= 0) return "Canon EF Lens List.txt";
    std::string exe(buf, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    // The directory is cut before the last slash and the slash is put back with the file name, so
    // a program directly under the root also works: "/sim" gives an empty directory and a path
    // starting with "/".
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/Canon EF Lens List.txt";
}

namespace {
// Lower case without blanks, so that "f/4L" finds "f/4 L".
std::string Squeezed(const std::string& s) {
    // Meant for both sides of a comparison; squeezing one side alone would miss matches. Blanks
    // and tabs are dropped, other characters are kept in lower case.
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}
}  // namespace

// Tries the cheapest and most exact meanings first: built-in lens, list lens by name as typed,
// list lens ignoring blanks, and finally the text itself as a list line. An empty name gives no
// lens, without any lookup.
std::optional<SimLensSpec> ResolveLens(const std::string& name, const std::string& listPath) {
    if (name.empty()) return std::nullopt;
    // "::" separates the display name from the parameters in a list line, so text containing it is
    // a description and skips the name lookups.
    if (name.find("::") == std::string::npos) {
        // Built-in lenses win over the list, so a word that BuiltInLens accepts, such as "zoom",
        // does not reach the list file.
        if (auto lensSpec = SimLens::BuiltInLens(name)) return lensSpec;
        const std::string path = listPath.empty() ? DefaultLensListPath() : listPath;
        if (auto lensSpec = SimLens::FromLensList(path, name)) return lensSpec;
        const std::string want = Squeezed(name);
        std::ifstream f(path);
        std::string line;
        // A name of blanks alone squeezes to nothing, and an empty text would be found in the
        // first line of any list, hence the test on want. If the file cannot be opened, getline
        // fails at once and the fallback below is used.
        while (!want.empty() && std::getline(f, line)) {
            // Compares with the display name before "::", so parameter text cannot match. The
            // first matching line decides: its result is returned even if FromLensListLine yields
            // no lens, and later lines are not tried.
            if (Squeezed(line.substr(0, line.find("::"))).find(want) != std::string::npos)
                return SimLens::FromLensListLine(line);
        }
    }
    // Not a lens we know by name: a lens described on the command line.
    return SimLens::FromLensListLine(name);
}

}  // namespace tovsim
