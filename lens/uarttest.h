#pragma once
// The adapter's UART self-test: while it runs, the adapter writes and reads
// back one byte on each of its two dual-UART chips per test and reports its
// running totals ("ut:" lines, and "ut:roll" when its 16-bit counter wraps).
// Start and stop are operations on the runner; the counts are this
// controller's state, which the test window and the run without a window
// show; stopping writes the summary line to the debug log.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class CommandChannel;
class DeviceRunner;

namespace TOVLensController {

struct UartTestState {
    long long total = 0;  // the tests of earlier roll-overs added in
    int fails01 = 0, fails23 = 0;
    int reports = 0;       // count reports since the last start
    bool running = false;  // started and not stopped since
    bool operator==(const UartTestState&) const = default;
};

// A count as the test window shows it: thousands grouped with `separator`,
// no decimals, and 0 as an empty box.
QString FormatCount(long long value, QChar separator = QLatin1Char(','));
// A duration as [d.]hh:mm:ss[.fffffff]: days only from one day on, a
// seven-digit fraction of a second (100 ns) only when it is not zero.
std::string FormatTestDuration(std::chrono::nanoseconds d);
// The summary line written when the test is stopped.
std::string UartSummaryLine(const std::string& serialNumber, const std::string& completedAt,
                            std::chrono::nanoseconds duration, long long total, int fails01, int fails23);

class UartTestControl : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<bool()> deviceConnected;
        std::function<std::string()> serialNumber;
        std::function<void(const std::string& text, int level)> log;
    };
    UartTestControl(CommandChannel& channel, DeviceRunner& runner, Host host);

    const UartTestState& State() const { return m_state; }

    // Starts (or restarts) the test: the roll-overs counted so far are
    // forgotten, the counts shown stay until the next report. Nothing without
    // a connected adapter (false).
    bool Start();
    // Stops it; once the adapter has had the stop, the summary line goes to
    // the debug log and out with Stopped. Nothing without a connected
    // adapter (false).
    bool Stop();

    // The adapter's "ut:" report: the fields that read are taken, the
    // others stay as they were.
    void HandleCounts(std::optional<int> total, std::optional<int> fails01, std::optional<int> fails23);
    // "ut:roll": the adapter's counter has wrapped.
    void HandleRollOver();

signals:
    void StateChanged(const UartTestState& state);
    // The summary line of a stopped test, as the debug log has it.
    void Stopped(const QString& summary);

private:
    void Publish();

    CommandChannel& m_channel;
    DeviceRunner& m_runner;
    Host m_host;
    UartTestState m_state;
    long long m_totalizer = 0;  // tests of the adapter's earlier roll-overs
    int m_tests = 0;            // the adapter's own count from its last report
    std::chrono::steady_clock::time_point m_startTime = std::chrono::steady_clock::now();
};

}  // namespace TOVLensController
