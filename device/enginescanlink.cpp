#include "device/enginescanlink.h"

#include "device/identification.h"
#include "device/serialcomms.h"

namespace {

constexpr int kInBootloaderMs = 1000;
constexpr int kWorkingModeMs = 50;

}  // namespace

EngineScanLink::EngineScanLink(SerialComms& engine, std::function<bool()> stop,
                               std::function<void(const chainscan::ScanProgress&)> progress)
    : m_engine(engine), m_stop(std::move(stop)), m_progress(std::move(progress)) {}

std::string EngineScanLink::AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) {
    return m_engine.Ask(command, form, timeoutMs).value_or("");
}

void EngineScanLink::EnterBootloader() {
    // The walk only asks this of an adapter that has just answered its
    // identification, so the waits for the two answers are what pace it:
    // the sends themselves wait for nothing.
    m_engine.Ask(commands::EnterBootloader(), 0);
    m_engine.WaitFor(std::string(commands::kInBootloader), kInBootloaderMs);
    m_engine.Ask(commands::WorkingResponseMode(), 0);
    m_engine.WaitFor(std::string(commands::kOk), kWorkingModeMs);
}

chainscan::Identity EngineScanLink::Identify() {
    // Identification ends after its version query when nothing answers
    // (noanswer), long before it would take an adapter into its bootloader:
    // an empty port costs only that query and its second try.
    s_controllerInfo info;
    identification::GetBasicInfo(m_engine, info, false);
    chainscan::Identity id;
    if (info.noanswer || info.nodevice) return id;
    id.hwrev = info.hwrev;
    id.swrev = info.swrev;
    id.serialnum = info.serialnum;
    id.nolibrary = info.nolibrary;
    return id;
}

void EngineScanLink::Log(const std::string& line) { m_engine.Log(line, 2); }

bool EngineScanLink::StopRequested() { return m_stop && m_stop(); }

void EngineScanLink::Progress(const chainscan::ScanProgress& progress) {
    if (m_progress) m_progress(progress);
}
