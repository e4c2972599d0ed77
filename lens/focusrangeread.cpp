#include "lens/focusrangeread.h"

#include "device/answerwait.h"
#include "device/commandchannel.h"
#include "device/commands.h"

namespace {

constexpr int kAttempts = 20;
constexpr int kAnswerTimeoutMs = 1000;

}  // namespace

std::string ReadFocusRangeFromLens(CommandChannel& channel, const std::function<void(const std::string&, int)>& log) {
    // Only a line of the range's own form is its answer: a report or a line
    // of noise that comes first is not the range, and the query is not
    // asked again for it.
    AnswerWaitOptions waits;
    waits.log = log;
    for (int i = 0; i < kAttempts; ++i) {
        if (const std::optional<std::string> answer = AskForAnswer(
                channel, commands::FocusRangeQuery(), commands::AnswerForm::FocusRange, kAnswerTimeoutMs, waits))
            return *answer;
    }
    return {};
}
