#include "device/identification.h"

#include <optional>

#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/discovery.h"
#include "device/serialcomms.h"

namespace {

using identification::Link;

void Note(const Link& link, const std::string& line) {
    if (link.waits.log) link.waits.log(line, 2);
}

bool Cancelled(const Link& link) { return link.waits.cancelled && link.waits.cancelled(); }

std::optional<std::string> Ask(const Link& link, const std::string& command, commands::AnswerForm form, int timeout) {
    return AskForAnswer(link.channel, command, form, timeout, link.waits);
}

// Waits for the acknowledgement of a harmless command: the lines of an
// earlier command that came late are behind it. The adapter answers in
// order: once the acknowledgement of this command has come, whatever an
// earlier command still had to say has come before it, and the next
// command's lines are its own.
void Resynchronise(const Link& link) {
    link.channel.Ask(commands::WorkingResponseMode(), 0);
    link.channel.WaitForAnswer({std::string(commands::kOk)}, 50);
}

// The answer of the form expected, asked once or, when none came, once more
// after Resynchronise.
std::optional<std::string> AskTwice(const Link& link, const std::string& command, commands::AnswerForm form,
                                    int timeout) {
    if (auto answer = Ask(link, command, form, timeout)) return answer;
    if (Cancelled(link)) return std::nullopt;
    // A lost line (or one that came too late) is asked for once more, after
    // the late one, if any, has been put behind.
    Note(link, "No answer to " + std::string(commands::Word(command)) + ", asking once more");
    Resynchronise(link);
    return Ask(link, command, form, timeout);
}

// Sets info.libraryrevision from the version answer (-1 for the
// bootloader's or an unreadable number); false, leaving it, when no version
// answer came (asked twice).
bool GetLibraryNumericalVersion(const Link& link, s_controllerInfo& info) {
    // The waits only give the adapter time to answer; their results do not
    // matter. On a late link the answer comes during the send's own wait,
    // which is then time enough.
    CommandChannel& ch = link.channel;
    ch.Ask(commands::UartTestStop(), 0);
    ch.WaitForAnswer({std::string(commands::kOk)}, 50);
    ch.Ask(commands::WorkingResponseMode(), 0);
    ch.WaitForAnswer({std::string(commands::kOk)}, 50);
    ch.WaitFor(std::string(commands::kDone), 50);
    const std::optional<std::string> answer =
        AskTwice(link, commands::VersionQuery(), commands::AnswerForm::Version, 200);
    if (!answer) return false;
    info.libraryrevision = discovery::ParseLibraryRevision(*answer);
    return true;
}

}  // namespace

namespace identification {

Link EngineLink(SerialComms& engine) {
    AnswerWaitOptions waits;
    waits.log = [&engine](const std::string& line, int level) { engine.Log(line, level); };
    waits.cancelled = [&engine] { return engine.ShutdownRequested(); };
    return Link{engine, std::move(waits), [&engine](const std::string& serial) { engine.SetUnitSerialNumber(serial); }};
}

void GetBasicInfo(const Link& link, s_controllerInfo& info, bool recovery_mode) {
    CommandChannel& ch = link.channel;
    info.nolibrary = false;
    info.nodevice = false;
    info.noanswer = false;

    // Without a version answer nothing is known about what runs on the
    // adapter, least of all that its library is too old: it is left alone.
    if (!GetLibraryNumericalVersion(link, info)) {
        Note(link, "The adapter stopped answering during identification");
        info.noanswer = true;
        return;
    }

    // Libraries before 18 cannot report the bootloader's version themselves, so
    // the adapter is taken into its bootloader and asked there. It only goes
    // there when a version answer has said that such a library runs.
    bool inBootloader = false;
    bool enteredBootloader = false;
    if (info.libraryrevision < 18) {
        ch.AskLine(commands::UartTestStop(), 50);
        std::optional<std::string> answer = Ask(link, commands::VersionQuery(), commands::AnswerForm::Version, 200);
        const bool libraryRuns =
            answer ? !commands::ParseBootloaderVersion(*answer).has_value() : info.libraryrevision != -1;
        if (libraryRuns) {
            ch.Ask(commands::EnterBootloader(), 5000);
            ch.WaitForAnswer({std::string(commands::kInBootloader)}, 1000);
            ch.Ask(commands::WorkingResponseMode(), 0);
            ch.WaitForAnswer({std::string(commands::kOk)}, 50);
            answer = AskTwice(link, commands::VersionQuery(), commands::AnswerForm::Version, 200);
            enteredBootloader = true;
        } else if (!answer) {
            answer = AskTwice(link, commands::VersionQuery(), commands::AnswerForm::Version, 200);
        }
        info.swrev = answer ? commands::ParseBootloaderVersion(*answer).value_or("Error") : "Error";
        if (info.libraryrevision == -1) info.nolibrary = true;
        inBootloader = true;
    } else {
        info.swrev =
            AskTwice(link, commands::BootloaderVersionQuery(), commands::AnswerForm::Revision, 50).value_or("");
    }

    const std::optional<std::string> hwrev =
        AskTwice(link, commands::HardwareVersionQuery(), commands::AnswerForm::Revision, 50);
    const std::optional<std::string> serial =
        AskTwice(link, commands::SerialNumberQuery(), commands::AnswerForm::SerialNumber, 50);
    info.hwrev = hwrev.value_or("");
    info.serialnum = serial.value_or("");
    if (!hwrev && !serial) {
        // It answered its version and then nothing more: it has stopped.
        // A library it was taken out of is started again on the way out.
        Note(link, "The adapter stopped answering during identification");
        if (enteredBootloader) ch.SendCommandWithNoResponse(commands::StartLibrary(), true);
        info.noanswer = true;
        return;
    }
    // Only a unit that answered is the one a re-opened port is checked
    // against; one that fell silent keeps the number it was found with.
    if (link.recordSerialNumber) link.recordSerialNumber(info.serialnum);

    if (recovery_mode) {
        if (!inBootloader) ch.SendCommandWithNoResponse(commands::EnterBootloader(), true);
        info.nolibrary = true;
        return;
    }

    if (!inBootloader) return;

    // Start the library again from the bootloader.
    ch.Ask(commands::StartLibrary(), 0);
    info.nolibrary = true;
    const Answer started = ch.WaitForAnswer(commands::LibraryStartAnswers(), 5000);
    if (started.Answered()) {
        info.nolibrary = false;
    } else {
        if (started.Contains(commands::kNoLibraryFound) || started.Contains(commands::kInBootloader) ||
            started.Contains(commands::ErrorAnswer(commands::kErrNoLibrary)))
            return;
        ch.AskLine(commands::VersionQuery(), 0);
        const Answer version = ch.WaitFor(std::string(commands::kVersionPrefix), 2000);
        for (const auto& line : version.lines) {
            if (commands::MentionsBootloaderVersion(line)) info.nolibrary = true;
            if (commands::MentionsLibraryVersion(line)) info.nolibrary = false;
        }
    }
    if (!info.nolibrary) GetLibraryNumericalVersion(link, info);
}

void GetBasicInfo(SerialComms& engine, s_controllerInfo& info, bool recovery) {
    GetBasicInfo(EngineLink(engine), info, recovery);
}

std::string GetLibraryString(const Link& link) {
    return Ask(link, commands::LibraryNameQuery(), commands::AnswerForm::LibraryName, 2000).value_or("");
}

std::string GetLibraryString(SerialComms& engine) { return GetLibraryString(EngineLink(engine)); }

}  // namespace identification
