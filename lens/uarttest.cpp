/*
 * Starts and stops the adapter's UART test through runner operations, gathers the counts it
 * reports and formats them for display and for the log. Start forgets the earlier roll-overs and
 * submits the start command. Reports then come in through HandleCounts and HandleRollOver, which
 * together build a total that goes on past the adapter's own counter. Stop submits the stop
 * command, and its completion handler writes the summary from the counts held at that moment.
 */
#include "lens/uarttest.h"

#include <cstdio>
#include <cstdlib>

#include "app/logging.h"
#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/devicerunner.h"
#include "lens/lensrules.h"

namespace TOVLensController {

namespace {

// The adapter acknowledges a start or stop at once; its answer says nothing
// the program uses.
constexpr int kAnswerMs = 1000;

}  // namespace

QString FormatCount(long long value, QChar separator) {
    if (value == 0) return {};
    const QString digits = QString::number(std::llabs(value));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits left, this one included, are a multiple
        // of three: in 1234567 that is at i = 1 (six left) and i = 4 (three left), giving
        // 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return value < 0 ? QLatin1Char('-') + out : out;
}

std::string FormatTestDuration(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    if (d < nanoseconds::zero()) d = nanoseconds::zero();
    // The division drops anything below 100 ns. A duration of 93784.5 s has 93784 whole seconds
    // and a fraction of 5000000, which gives 1 day, 2 hours, 3 minutes and 4 seconds:
    // "1.02:03:04.5000000".
    const long long ticks = d.count() / 100;  // 100 ns
    const long long totalSeconds = ticks / 10'000'000;
    const long long fraction = ticks % 10'000'000;
    const long long days = totalSeconds / 86400;
    char buf[64];
    std::string out;
    if (days > 0) out = std::to_string(days) + ".";
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", (totalSeconds / 3600) % 24, (totalSeconds / 60) % 60,
                  totalSeconds % 60);
    out += buf;
    if (fraction != 0) {
        // The padding to seven digits keeps the place value: 1 ms is 10000 ticks and must read
        // .0010000.
        std::snprintf(buf, sizeof buf, ".%07lld", fraction);
        out += buf;
    }
    return out;
}

std::string UartSummaryLine(const std::string& serialNumber, const std::string& completedAt,
                            std::chrono::nanoseconds duration, long long total, int fails01, int fails23) {
    return "Controller serial number " + serialNumber + "; UART test completed at " + completedAt +
           ". Total test time: " + FormatTestDuration(duration) + "; total test bytes: " + std::to_string(total) +
           "; UART 01 Failures: " + std::to_string(fails01) + "; UART 23 Failures: " + std::to_string(fails23);
}

UartTestControl::UartTestControl(CommandChannel& channel, DeviceRunner& runner, Host host)
    : m_channel(channel), m_runner(runner), m_host(std::move(host)) {}

bool UartTestControl::Start() {
    if (!m_host.deviceConnected()) return false;
    m_totalizer = 0;
    m_state.reports = 0;
    // Set and published when the start is submitted, before the adapter has answered; Stop clears
    // it only in its completion handler.
    m_state.running = true;
    Publish();
    m_runner.Submit(
        "UART test start",
        [channel = &m_channel](OperationContext& ctx) {
            if (!ctx.Cancelled()) channel->AskLine(commands::UartTestStart(), kAnswerMs);
        },
        // The time counts from the adapter's start, answered or not.
        [this](bool) { m_startTime = std::chrono::steady_clock::now(); });
    // True means that the operation was submitted, not that the adapter answered.
    return true;
}

bool UartTestControl::Stop() {
    if (!m_host.deviceConnected()) return false;
    m_runner.Submit(
        "UART test stop",
        [channel = &m_channel](OperationContext& ctx) {
            if (!ctx.Cancelled()) channel->AskLine(commands::UartTestStop(), kAnswerMs);
        },
        [this](bool) {
            // Built on completion and not when Stop is called, so reports handled in between still
            // count.
            const std::string line =
                UartSummaryLine(m_host.serialNumber(), LogDateTimeNow(), std::chrono::steady_clock::now() - m_startTime,
                                m_totalizer + m_tests, m_state.fails01, m_state.fails23);
            m_host.log(line, 0);
            // Cleared and published before Stopped goes out, so a receiver of that signal already
            // finds the test not running.
            m_state.running = false;
            Publish();
            emit Stopped(QString::fromStdString(line));
        });
    return true;
}

void UartTestControl::HandleCounts(std::optional<int> total, std::optional<int> fails01, std::optional<int> fails23) {
    // Replaces the old count instead of adding to it, since the adapter sends running totals; only
    // roll-overs are summed, in m_totalizer.
    if (total) m_tests = *total;
    if (fails01) m_state.fails01 = *fails01;
    if (fails23) m_state.fails23 = *fails23;
    m_state.total = m_totalizer + m_tests;
    if (total) ++m_state.reports;
    Publish();
}

// Nothing is published here: the total in the state takes in the increment at the next
// HandleCounts.
void UartTestControl::HandleRollOver() { m_totalizer += kUartRollIncrement; }

void UartTestControl::Publish() { emit StateChanged(m_state); }

}  // namespace TOVLensController
