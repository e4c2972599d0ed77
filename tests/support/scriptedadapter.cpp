/*
 * Plays the adapter's side of a pseudo-terminal from a single thread. Run reads bytes and cuts
 * them into commands; OnCommand records each one, asks the override or else the built-in model for
 * replies, and queues them by due time; Run's next passes write out what has come due. The mutex
 * guards the model, override, command list and output queue, which test threads also touch, while
 * the partly received command belongs to the thread alone. Stop joins the thread before it closes
 * the descriptors.
 */
#include "tests/support/scriptedadapter.h"

#include "device/baudrates.h"
#include "device/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// The steady clock keeps due times in order even if the wall clock is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ScriptedAdapter::ScriptedAdapter() = default;

ScriptedAdapter::~ScriptedAdapter() { Stop(); }

bool ScriptedAdapter::Start(std::string* error) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error) *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Raw mode is set before any traffic: with a terminal's default echo, replies written to the
    // master would come back to it as if they were commands.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slaveKeep = slave;
    m_path = name;
    // Cleared before the thread starts, so that Start works again after a Stop. Assigning to a
    // thread that is still joinable terminates the program, so a running adapter has to be stopped
    // first.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ScriptedAdapter::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    if (m_slaveKeep >= 0) ::close(m_slaveKeep);
    m_master = m_slaveKeep = -1;
}

bool ScriptedAdapter::MakeLink(const std::string& linkPath) {
    std::error_code ec;
    // Removing a path that does not exist is no error, and create_symlink sets ec anew, so the
    // result tells only whether the link was made.
    std::filesystem::remove(linkPath, ec);
    std::filesystem::create_symlink(m_path, linkPath, ec);
    return !ec;
}

void ScriptedAdapter::Send(const std::string& text) {
    const int64_t now = NowMs();
    std::lock_guard lock(m_lock);
    // Due now, behind any reply already due.
    auto it = m_out.end();
    while (it != m_out.begin() && (it - 1)->dueMs > now) --it;
    // With entries due at 90, 100 and 140 and now at 100, the text goes between the last two.
    m_out.insert(it, Pending{now, text + "\r"});
}

void ScriptedAdapter::SetModel(const Model& m) {
    std::lock_guard lock(m_lock);
    m_model = m;
}

ScriptedAdapter::Model ScriptedAdapter::GetModel() {
    std::lock_guard lock(m_lock);
    return m_model;
}

void ScriptedAdapter::SetOverride(Override o) {
    std::lock_guard lock(m_lock);
    m_override = std::move(o);
}

std::vector<std::string> ScriptedAdapter::Commands() {
    std::lock_guard lock(m_lock);
    return m_commands;
}

void ScriptedAdapter::ClearCommands() {
    std::lock_guard lock(m_lock);
    m_commands.clear();
}

bool ScriptedAdapter::WaitForCommands(size_t n, int timeoutMs) {
    std::unique_lock lock(m_lock);
    // Counts from the last ClearCommands, and commands already recorded count at once.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= n; });
}

int ScriptedAdapter::LineSpeed() const {
    termios t{};
    // Both descriptors of the slave name the same terminal, so the one kept here shows the rate a
    // client set through its own.
    if (m_slaveKeep < 0 || ::tcgetattr(m_slaveKeep, &t) != 0) return 0;
    const int baud = baudrates::BaudForSpeed(::cfgetospeed(&t));
    return baud < 0 ? 0 : baud;
}

void ScriptedAdapter::Run() {
    char buf[512];
    while (!m_stop) {
        int64_t now = NowMs();
        // Nothing wakes the poll for a new Send or a Stop, so it lasts at most 5 ms before both
        // are looked at again.
        int waitMs = 5;
        {
            std::lock_guard lock(m_lock);
            while (!m_out.empty() && m_out.front().dueMs <= now) {
                const std::string bytes = m_out.front().bytes;
                m_out.pop_front();
                (void)!::write(m_master, bytes.data(), bytes.size());
            }
            if (!m_out.empty()) waitMs = static_cast<int>(std::min<int64_t>(5, m_out.front().dueMs - now));
        }
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, waitMs < 1 ? 1 : waitMs) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        // A client at another rate than the adapter's would see only noise, and the
        // adapter none of its commands: drop what arrives.
        if (LineSpeed() != GetModel().baud) continue;
        // Read again after the poll, so that reply delays count from the arrival and not from the
        // start of the pass.
        now = NowMs();
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\r') {
                // Empty text between CRs is no command. An unfinished one stays in m_rx across
                // reads.
                if (!m_rx.empty()) OnCommand(m_rx, now);
                m_rx.clear();
            } else if (c != '\n') {
                m_rx.push_back(c);
            }
        }
    }
}

void ScriptedAdapter::OnCommand(const std::string& cmd, int64_t nowMs) {
    Override ov;
    {
        std::lock_guard lock(m_lock);
        m_commands.push_back(cmd);
        // The override is copied here and called without the lock, so it may itself call Send or
        // SetModel, which take the same non-recursive mutex.
        ov = m_override;
    }
    m_cv.notify_all();
    std::optional<std::vector<Reply>> replies;
    if (ov) replies = ov(cmd);
    // Only an empty optional falls back to the model; an empty vector from the override means
    // silence.
    if (!replies) replies = ModelReplies(cmd);
    std::lock_guard lock(m_lock);
    for (const auto& r : *replies) {
        // A command at 1000 with delays of 30 and 50 queues replies for 1030 and 1050. An
        // undelayed reply to a command at 1010 goes out before both.
        Pending p{nowMs + r.delayMs, r.noCr ? r.text : r.text + "\r"};
        // Keep the queue ordered by due time; equal times keep their order.
        auto it = m_out.end();
        while (it != m_out.begin() && (it - 1)->dueMs > p.dueMs) --it;
        m_out.insert(it, p);
    }
}

// Answers from the model and also moves it between library and bootloader. It takes the lock
// itself, so the caller must not hold it. The legacy case is tested first because it overrides all
// others.
std::vector<ScriptedAdapter::Reply> ScriptedAdapter::ModelReplies(const std::string& cmd) {
    using namespace commands;
    // The command word as it arrives, for one of the program's commands.
    auto is = [&cmd](const std::string& command) { return cmd == Word(command); };
    auto line = [](std::string_view text, int delayMs = 0) { return Reply{std::string(text), delayMs}; };
    std::lock_guard lock(m_lock);
    Model& m = m_model;
    if (m.legacy) {
        if (is(VersionQuery())) return {{std::string(kLegacyBanner) + " V3.2"}, {"Ready"}};
        // No replies at all: a legacy adapter stays silent to everything but the version query.
        return {};
    }
    if (is(RouteEscape(0)) || is(WorkingResponseMode()) || is(UartTestStop())) return {line(kOk)};
    if (is(HardwareVersionQuery())) return {{m.hardware}};
    if (is(SerialNumberQuery())) return {{m.serial}};
    if (m.inBootloader) {
        if (is(VersionQuery())) return {{BootloaderVersionAnswer(m.bootVersion)}};
        if (is(EnterBootloader())) return {line(kInBootloader)};
        if (is(StartLibrary())) {
            // A bootloader checks the image before it answers; never instantly.
            if (!m.hasLibrary) return {line(kNoLibraryFound, 30)};
            // The state changes now, although the answers are due 30 and 50 ms later; a command
            // arriving in between is already answered as the library.
            m.inBootloader = false;
            return {line(kLibraryStarted, 30), {std::string(kLibraryBanner) + " Lens Controller", 50}};
        }
        if (is(LibraryNameQuery())) return {{ErrorAnswer(kErrNoLibrary)}};
        return {{ErrorAnswer(1)}};
    }
    if (is(VersionQuery())) return {{VersionAnswer(m.platform, std::to_string(m.libraryVersion))}};
    if (is(EnterBootloader())) {
        m.inBootloader = true;
        return {line(kInBootloader)};
    }
    // With a library version below 18, the query falls through to the lines below.
    if (is(BootloaderVersionQuery()) && m.libraryVersion >= 18) return {{m.bootVersion}};
    if (is(LibraryNameQuery())) return {{m.libraryName}};
    return {{ErrorAnswer(1)}};
}
