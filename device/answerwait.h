#pragma once
// Asking the adapter for one answer of a known form. The lines that a
// command collects are not all its answer: a late answer of the command
// before, a report or a line of noise can come first. Only the first line of
// the form expected (device/commands.h) is taken; every other line is logged
// and left alone, and the wait goes on for the real answer until its time
// is up.
#include <functional>
#include <optional>
#include <string>

#include "device/commands.h"

class CommandChannel;

struct AnswerWaitOptions {
    // Where dropped lines are logged (level 2); none: not logged.
    std::function<void(const std::string&, int)> log;
    // True once waiting makes no sense any more (the program is ending).
    std::function<bool()> cancelled;
};

// Sends `command` and returns its answer of `form`, nullopt when none came
// within `timeoutMs` (plus the channel's wait extension) of the send.
std::optional<std::string> AskForAnswer(CommandChannel& channel, const std::string& command, commands::AnswerForm form,
                                        int timeoutMs, const AnswerWaitOptions& options = {});
