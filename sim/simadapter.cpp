#include "sim/simadapter.h"

#include "base/numbers.h"
#include "device/commands.h"

#include <cctype>

namespace tovsim {

namespace {
// Characters beyond this length are dropped, and the shortened command still runs at the CR.
constexpr std::size_t kMaxCommand = 255;
constexpr int kErrUnknownCommand = 1;
constexpr int kErrBadArgument = 8;

// Decimal digits only, at most maxDigits of them.
bool ParseDigits(const std::string& s, int& v, std::size_t maxDigits = 6) {
    // The length limit keeps the value within int: nine digits give at most 999999999. On failure
    // v is left alone.
    if (s.size() > maxDigits) return false;
    const auto parsed = ParseDecimal(s, DecimalSign::None);
    if (parsed) v = static_cast<int>(*parsed);
    return parsed.has_value();
}
// Serial numbers of chained adapters count up from the first one's.
std::string NextSerial(const std::string& first, int index) {
    // Serial 540 with index 2 gives 542. One that is not a plain number gets a suffix: A12 with
    // index 1 gives A12-1.
    int n = 0;
    if (ParseDigits(first, n, 9)) return std::to_string(n + index);
    return first + "-" + std::to_string(index);
}
}  // namespace

SimAdapter::SimAdapter(UnitConfig root, const std::vector<ChainLink>& chain) {
    const std::string imageOut = root.imageOut;
    m_units.push_back(std::make_unique<SimUnit>(root));
    m_children.push_back(std::vector<int>(5, -1));
    m_silentUnit.push_back(false);  // the first adapter's silence is a line fault
    for (const ChainLink& link : chain) {
        const int index = static_cast<int>(m_units.size());
        if (link.parent < 0 || link.parent >= index || link.port < 0 || link.port > 4) continue;
        // Adapters further down the chain share the root's firmware but not its
        // identity or its lens.
        UnitConfig cfg = root;
        cfg.port = link.upPort;
        cfg.serial = NextSerial(root.serial, index);
        cfg.qpSupported = link.qpSupported;
        cfg.routingSupported = link.routingSupported;
        cfg.imageOut = imageOut.empty() ? "" : imageOut + "." + std::to_string(index);
        m_units.push_back(std::make_unique<SimUnit>(cfg));
        m_children.push_back(std::vector<int>(5, -1));
        m_silentUnit.push_back(link.silent);
        m_children[static_cast<std::size_t>(link.parent)][static_cast<std::size_t>(link.port)] = index;
    }
}

std::size_t SimAdapter::Reach() const {
    for (std::size_t i = 0; i < m_route.size(); ++i) {
        const int unit = m_route[i];
        if (unit < 0 || m_silentUnit[static_cast<std::size_t>(unit)]) return i;
    }
    return m_route.size();
}

bool SimAdapter::Hears(std::size_t depth) const { return depth < Reach(); }

bool SimAdapter::Silent(int64_t nowUs) const {
    return m_faults.silent || (m_faults.silentAtUs >= 0 && nowUs >= m_faults.silentAtUs);
}

void SimAdapter::Push(std::string bytes) {
    // The rate is noted when the bytes are queued, so an answer queued before a rate change still
    // goes out at the old rate.
    m_out.push_back({m_nowUs + m_faults.delayUs, std::move(bytes), BaudRate()});
}

std::string SimAdapter::Garbage() {
    // Noise without CR, LF, ':' or letters, so that it never reads as a report.
    static const std::string kChars = "!?~*^+=-_|{}[]()";
    // Three to twelve characters, about one in three of them a byte from 0x80 to 0xFE.
    std::uniform_int_distribution<int> len(3, 12), pick(0, static_cast<int>(kChars.size()) - 1), high(0x80, 0xFE),
        coin(0, 2);
    std::string g;
    const int n = len(m_rng);
    for (int i = 0; i < n; ++i)
        g.push_back(coin(m_rng) == 0 ? static_cast<char>(high(m_rng)) : kChars[static_cast<std::size_t>(pick(m_rng))]);
    return g;
}

void SimAdapter::Line(const std::string& text) {
    if (Silent(m_nowUs)) return;
    ++m_linesSent;
    if (m_faults.dropEvery > 0 && m_linesSent % static_cast<uint64_t>(m_faults.dropEvery) == 0) return;
    const int addressed = Addressed();
    const bool verbose = addressed >= 0 && m_units[static_cast<std::size_t>(addressed)]->Verbose();
    const std::string end = (m_faults.crlf || verbose) ? "\r\n" : "\r";
    if (m_faults.garbageEvery > 0 && m_linesSent % static_cast<uint64_t>(m_faults.garbageEvery) == 0)
        Push(Garbage() + end);
    Push(text + end);
}

// Raw bytes get no line end and take no part in the drop and noise counts; silence and delay still
// apply.
void SimAdapter::Raw(const std::string& bytes) {
    if (Silent(m_nowUs)) return;
    Push(bytes);
}

void SimAdapter::InjectLine(const std::string& text, int64_t nowUs) {
    m_nowUs = nowUs;
    Line(text);
}

void SimAdapter::OnBytes(const char* data, std::size_t n, int64_t nowUs) {
    m_nowUs = nowUs;
    if (Silent(nowUs)) return;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        const int addressed = Addressed();
        if (addressed >= 0 && m_units[static_cast<std::size_t>(addressed)]->InXmodem()) {
            m_units[static_cast<std::size_t>(addressed)]->XmodemByte(c, nowUs, *this);
            continue;
        }
        if (c == '\r') {
            // A CR ends a command; on an empty buffer it is how the host clears
            // partial input, so it is no command of its own.
            if (!m_rx.empty()) {
                const std::string line = m_rx;
                m_rx.clear();
                OnLine(line);
                // The last command before a hang is still answered.
                if (m_faults.silentAfterCommands > 0 && --m_faults.silentAfterCommands == 0) m_faults.silent = true;
                if (Silent(nowUs)) return;
            }
        } else if (c == '\n' || c == '\0') {
            continue;
        } else if (m_rx.size() < kMaxCommand) {
            m_rx.push_back(c);
        }
    }
}

void SimAdapter::OnLine(const std::string& line) {
    SimUnit& root = *m_units[0];
    if (root.Config().legacy) {
        root.Command(line, m_nowUs, *this);
        return;
    }
    if (!RouteCommand(line)) {
        // Routed into an empty port or to a hung adapter: nobody hears it.
        if (!Hears(m_route.size() - 1)) return;
        m_units[static_cast<std::size_t>(Addressed())]->Command(line, m_nowUs, *this);
    }
    if (Hears(m_route.size() - 1) && m_units[static_cast<std::size_t>(Addressed())]->Verbose()) Raw(">");
    if (root.TakeConfigWritten() && onConfigWritten) onConfigWritten(root.Config());
    for (std::size_t i = 1; i < m_units.size(); ++i) m_units[i]->TakeConfigWritten();
}

bool SimAdapter::RouteCommand(const std::string& cmd) {
    if (cmd.rfind(commands::name::kRouteEscape, 0) == 0) {
        // Every adapter on the route sees the escape; the one at the new end
        // acknowledges it. Adapters past a hung one never see it; cutting the
        // route there changes nothing, as the hung one stays on it.
        int depth = 0;
        if (!ParseDigits(cmd.substr(commands::name::kRouteEscape.size()), depth)) {
            if (Hears(m_route.size() - 1)) Line(commands::ErrorAnswer(kErrBadArgument));
            return true;
        }
        if (static_cast<std::size_t>(depth) + 1 < m_route.size()) m_route.resize(static_cast<std::size_t>(depth) + 1);
        if (Hears(m_route.size() - 1)) Line(std::string(commands::kOk));
        return true;
    }
    if (cmd.size() < 3 || cmd.compare(0, 2, commands::name::kRoute) != 0 ||
        !std::isdigit(static_cast<unsigned char>(cmd[2])))
        return false;
    // The adapter at the given depth takes the command on its way along the
    // route, also when the route goes on into an empty port; one the command
    // cannot reach stays silent.
    const std::size_t comma = cmd.find(',');
    int port = -1, depth = -1;
    if (comma == std::string::npos || !ParseDigits(cmd.substr(2, comma - 2), port) ||
        !ParseDigits(cmd.substr(comma + 1), depth) || static_cast<std::size_t>(depth) >= m_route.size()) {
        if (Hears(m_route.size() - 1)) Line(commands::ErrorAnswer(kErrBadArgument));
        return true;
    }
    if (!Hears(static_cast<std::size_t>(depth))) return true;
    const int unit = m_route[static_cast<std::size_t>(depth)];
    const UnitConfig& cfg = m_units[static_cast<std::size_t>(unit)]->Config();
    if (!cfg.routingSupported || cfg.legacy) {
        Line(commands::ErrorAnswer(kErrUnknownCommand));
        return true;
    }
    if (port > 4 || port == cfg.port) {
        Line(commands::ErrorAnswer(kErrBadArgument));
        return true;
    }
    m_route.resize(static_cast<std::size_t>(depth) + 1);
    Line(std::string(commands::kOk));  // from the adapter that now forwards
    m_route.push_back(m_children[static_cast<std::size_t>(unit)][static_cast<std::size_t>(port)]);
    return true;
}

void SimAdapter::Tick(int64_t nowUs) {
    m_nowUs = nowUs;
    for (auto& u : m_units) u->Tick(nowUs, *this);
}

std::vector<SimAdapter::Chunk> SimAdapter::TakeOutput(int64_t nowUs) {
    std::vector<Chunk> out;
    // Only the front is tested, so bytes leave in the order they were queued, even if the delay
    // was shortened meanwhile. Neighbours with the same rate are joined into one chunk.
    while (!m_out.empty() && m_out.front().dueUs <= nowUs) {
        if (out.empty() || out.back().baud != m_out.front().baud) out.push_back({{}, m_out.front().baud});
        out.back().bytes += m_out.front().bytes;
        m_out.pop_front();
    }
    return out;
}

int64_t SimAdapter::NextWakeUs() const {
    int64_t w = m_out.empty() ? -1 : m_out.front().dueUs;
    auto take = [&w](int64_t t) {
        if (t >= 0 && (w < 0 || t < w)) w = t;
    };
    for (const auto& u : m_units) take(u->NextWakeUs());
    // Only a time still ahead counts; one already passed would otherwise be returned as the next
    // wake again and again.
    if (!m_faults.silent && m_faults.silentAtUs > m_nowUs) take(m_faults.silentAtUs);
    return w;
}

}  // namespace tovsim
