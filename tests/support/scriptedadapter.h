#pragma once
// A small scripted stand-in for the adapter on a pseudo-terminal, for tests
// that need exact control over what comes back and when: partial answers,
// garbage, silence, a legacy banner, the identification commands of library
// and bootloader. It runs its own thread; all members are thread-safe.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ScriptedAdapter {
public:
    struct Reply {
        std::string text;   // sent with a CR appended
        int delayMs = 0;    // after the command arrived
        bool noCr = false;  // send the text without its CR (a partial line)
    };
    // Returns the replies to one received command (the text between CRs,
    // without them), or nothing to fall back to the built-in adapter model.
    using Override = std::function<std::optional<std::vector<Reply>>(const std::string& command)>;

    // The built-in model: an adapter in its library or its bootloader.
    struct Model {
        bool inBootloader = false;
        bool hasLibrary = true;
        std::string platform = "C2";
        int libraryVersion = 18;
        std::string bootVersion = "52";
        std::string hardware = "3";
        std::string serial = "00012345";
        std::string libraryName = "TOV_LC540_C2_V18A";
        bool legacy = false;  // answers "vs" with the old banner only
        int baud = 115200;    // answers nothing while the line is set to another rate
    };

    ScriptedAdapter();
    ~ScriptedAdapter();
    ScriptedAdapter(const ScriptedAdapter&) = delete;
    ScriptedAdapter& operator=(const ScriptedAdapter&) = delete;

    // Opens the pty and starts the thread. False with a reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    // The device node of the client side, e.g. /dev/pts/5.
    std::string Path() const { return m_path; }
    // A symbolic link to Path() at `linkPath` (replaced when present).
    bool MakeLink(const std::string& linkPath);

    // Sends `text` + CR now, unasked (a report line of the adapter's own).
    void Send(const std::string& text);

    void SetModel(const Model& m);
    Model GetModel();
    void SetOverride(Override o);

    // Every command received, in order.
    std::vector<std::string> Commands();
    void ClearCommands();
    // Waits until `n` commands have arrived in total.
    bool WaitForCommands(size_t n, int timeoutMs);

    // The rate the client side is set to now (0 when unknown).
    int LineSpeed() const;

private:
    void Run();
    void OnCommand(const std::string& cmd, int64_t nowMs);
    std::vector<Reply> ModelReplies(const std::string& cmd);

    int m_master = -1;
    int m_slaveKeep = -1;  // keeps the node alive and the master free of hang-ups
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_lock;
    std::condition_variable m_cv;
    Model m_model;
    Override m_override;
    std::vector<std::string> m_commands;
    std::string m_rx;
    struct Pending {
        int64_t dueMs;
        std::string bytes;
    };
    std::deque<Pending> m_out;
};
