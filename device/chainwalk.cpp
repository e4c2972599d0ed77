#include "device/chainwalk.h"

namespace chainscan {

namespace {

using commands::AnswerForm;

constexpr int kQueryMs = 50;
constexpr int kLibraryNameMs = 2000;
// Cutting routing back after an adapter's ports have all been tried.
constexpr int kRouteBackMs = 1000;

class Walk {
public:
    explicit Walk(ScanLink& link) : m_link(link) {}

    ScanOutcome Run() {
        m_link.Log(std::string(kScanningAllText));
        if (!Stopped()) m_link.EnterBootloader();
        const auto up = commands::ParsePortAnswer(Ask(commands::QueryPort(), AnswerForm::Port, kQueryMs));
        if (!Stopped() && !up) {
            m_link.Log(std::string(kRootWithoutPortQueryText));
            m_out.end = ScanOutcome::End::RootWithoutPortQuery;
            return std::move(m_out);
        }
        if (up) Adapter(*up, 0, {});
        if (Stopped()) {
            // Whatever depth the walk had reached, the next search talks to
            // the computer's adapter.
            m_link.AskLine(commands::RouteEscape(0), AnswerForm::Acknowledge, kQueryMs);
            m_link.Log(std::string(kStoppedText));
            m_out.end = ScanOutcome::End::Stopped;
        } else {
            m_link.Log(std::string(kFinishedText));
        }
        return std::move(m_out);
    }

private:
    bool Stopped() {
        if (!m_stopped && m_link.StopRequested()) m_stopped = true;
        return m_stopped;
    }

    std::string Ask(const std::string& command, AnswerForm form, int timeoutMs) {
        if (Stopped()) return {};
        return m_link.AskLine(command, form, timeoutMs);
    }

    // The adapter reached through `port` at `depth` (path: the ports that
    // lead to it), then, recursively, the ones behind it.
    void Adapter(int port, int depth, const std::vector<int>& path) {
        if (Stopped()) return;
        m_link.Log(ScanningFromText(port, depth));
        m_link.Progress({depth, path, static_cast<int>(m_out.adapters.size())});
        if (depth < kDepthLimit) Ask(commands::RouteEscape(depth), AnswerForm::Acknowledge, kQueryMs);
        if (Stopped()) return;
        Identity id = m_link.Identify();
        if (Stopped()) return;
        if (NothingAnswered(id)) {
            // An empty port (or a hung adapter): back to the adapter before it.
            m_link.Log(NoDeviceFoundText(port, depth));
            if (depth > 0) Ask(commands::RouteEscape(depth - 1), AnswerForm::Acknowledge, kQueryMs);
            m_link.Log(ExitingText(depth));
            return;
        }
        id.library =
            id.nolibrary ? std::string() : Ask(commands::LibraryNameQuery(), AnswerForm::LibraryName, kLibraryNameMs);
        if (Stopped()) return;
        for (const std::string& line : IdentityLines(depth, id)) m_link.Log(line);
        m_out.adapters.push_back({depth, path, id});
        if (!ScansBehind(depth)) return;

        const int behind = depth + 1;
        m_link.EnterBootloader();
        const auto up = commands::ParsePortAnswer(Ask(commands::QueryPort(), AnswerForm::Port, kQueryMs));
        if (Stopped()) return;
        if (!up) {
            m_link.Log(PortQueryNotSupportedText(behind));
            Ask(commands::RouteEscape(behind), AnswerForm::Acknowledge, kQueryMs);
            m_link.Log(ExitingText(behind));
            return;
        }
        for (int p = 0; p < kPortCount; ++p) {
            if (p == *up) {
                m_link.Log(NotScanningCurrentPortText(p));
                continue;
            }
            const std::string answer = Ask(commands::Route(p, depth), AnswerForm::Acknowledge, kQueryMs);
            if (Stopped()) return;
            if (commands::IsErrorAnswer(answer)) {
                m_link.Log(RoutingNotSupportedText(behind));
                continue;
            }
            m_link.Log(AboutToScanText(p, behind));
            std::vector<int> next = path;
            next.push_back(p);
            Adapter(p, behind, next);
            if (Stopped()) return;
        }
        Ask(commands::RouteEscape(depth), AnswerForm::Acknowledge, kRouteBackMs);
        m_link.Log(ExitingText(behind));
    }

    ScanLink& m_link;
    ScanOutcome m_out;
    bool m_stopped = false;
};

}  // namespace

ScanOutcome ScanAllDevices(ScanLink& link) { return Walk(link).Run(); }

}  // namespace chainscan
