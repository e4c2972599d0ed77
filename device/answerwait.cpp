#include "device/answerwait.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "device/commandchannel.h"

std::optional<std::string> AskForAnswer(CommandChannel& channel, const std::string& command, commands::AnswerForm form,
                                        int timeoutMs, const AnswerWaitOptions& options) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const std::vector<std::string> starts = commands::AnswerFormStarts(form);
    Answer answer = channel.Ask(command, timeoutMs);
    // Each wait's answer carries every line since the command went out; each
    // is looked at once. A wait that ends at a line that is not the answer
    // (a late answer of the same start, a pass that ended on another line)
    // is followed by one for the time left.
    size_t looked = 0;
    for (;;) {
        for (size_t i = looked; i < answer.lines.size(); ++i) {
            if (commands::FitsAnswerForm(form, answer.lines[i])) return answer.lines[i];
            if (options.log)
                options.log("Line does not fit the answer of " + std::string(commands::Word(command)) +
                                ", dropped: " + answer.lines[i],
                            2);
        }
        looked = std::max(looked, answer.lines.size());
        if (answer.status == AnswerStatus::PortClosed || answer.status == AnswerStatus::ShutDown) return std::nullopt;
        if (options.cancelled && options.cancelled()) return std::nullopt;
        const long long left = timeoutMs - elapsed();
        // The channel adds the extension to the wait itself: an answer that
        // late is still in time.
        if (left + channel.WaitExtensionMs() <= 0) return std::nullopt;
        const size_t before = answer.lines.size();
        answer = channel.WaitFor(starts, static_cast<int>(std::max<long long>(left, 0)));
        // An earlier line of the same start ends the wait at once: nothing new
        // has come, so the next look is a moment later.
        if (answer.lines.size() <= before && answer.status == AnswerStatus::Answered) channel.SleepProcessingEvents(10);
    }
}
