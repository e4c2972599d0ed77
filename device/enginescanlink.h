#pragma once
// The chain scan's link over the engine: the walk's exchanges as the
// engine's sends and waits on the thread that holds the wire session (the
// device runner), identification as the search's own into a fresh record,
// and the notes at debug level 2.
#include <functional>
#include <string>

#include "device/chainwalk.h"

class SerialComms;

class EngineScanLink : public chainscan::ScanLink {
public:
    // `stop`: asked before every exchange; `progress`: told where the walk
    // is (both on the calling thread).
    EngineScanLink(SerialComms& engine, std::function<bool()> stop,
                   std::function<void(const chainscan::ScanProgress&)> progress = {});

    std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) override;
    void EnterBootloader() override;
    chainscan::Identity Identify() override;
    void Log(const std::string& line) override;
    bool StopRequested() override;
    void Progress(const chainscan::ScanProgress& progress) override;

private:
    SerialComms& m_engine;
    std::function<bool()> m_stop;
    std::function<void(const chainscan::ScanProgress&)> m_progress;
};
