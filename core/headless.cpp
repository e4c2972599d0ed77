#include "core/headless.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <mutex>

#include "app/cmdline.h"
#include "app/logging.h"
#include "core/appcore.h"
#include "core/commandfile.h"
#include "core/enginelog.h"
#include "core/logpaths.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "lens/lenssession.h"

namespace TOVLensController {

namespace {

void Status(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The aperture speed the window uses when no settings say otherwise.
constexpr int kDefaultApertureSpeed = 2;
// The window's debug log size limit, with one older file kept.
constexpr std::uintmax_t kDebugLogLimit = std::uintmax_t{16} * 1024 * 1024;

}  // namespace

// The core's client without a window: the logs, and a status line for each
// change of the connection.
class HeadlessRun::Client : public CoreClient {
public:
    explicit Client(HeadlessRun& run) : m_run(run) {}

    AppCore* core = nullptr;
    LogFile debugLog;
    std::atomic<bool> debugLogOn{false};
    LogFile mfgLog;

    void RunOnMainThread(const std::function<void()>& work) override {
        if (QThread::currentThread() == qApp->thread()) {
            work();
            return;
        }
        if (!QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection))
            throw std::runtime_error("could not hand work over to the main thread");
    }
    void ProcessEvents() override { Pump(); }
    void Pump() {
        ++m_run.m_pumpDepth;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        --m_run.m_pumpDepth;
    }
    void Log(const std::string& text, int level) override { DebugPrintWithLogging(text, level, &debugLog, debugLogOn); }
    void TimeOfDayCheck() override {
        if (!debugLogOn) return;
        const QDateTime now = QDateTime::currentDateTime();
        {
            std::lock_guard<std::mutex> g(m_lastLogTimeLock);
            if (!TimeOfDayLineDue(m_lastLogTime, now)) return;
            m_lastLogTime = now;
        }
        Log("-------------------- Time Of Day: " + LogDateTimeNow() + " --------------------", 0);
        debugLog.Flush();
    }
    void MarkDatedLine() {
        std::lock_guard<std::mutex> g(m_lastLogTimeLock);
        m_lastLogTime = QDateTime::currentDateTime();
    }
    int ApertureSpeed() const override { return kDefaultApertureSpeed; }

    void ShowIdentity(const DeviceIdentity& id, int) override {
        if (id.connected && !m_connected) Status("found LC-540 on " + id.port + " at " + id.baud);
        if (!id.connected && m_connected) Status("device lost");
        m_connected = id.connected;
    }
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {
        Status("only legacy devices were found; V4 or later lens controllers are supported");
    }

    void ShowLens(const LensState& s) {
        std::string line;
        const std::string text = s.lensText.toStdString();
        if (text.empty() || text == "Communicating With Lens...")
            return;
        else if (text == "No Lens Present.")
            line = "no lens";
        else
            line = "lens " + text;
        if (line == m_lastLensLine) return;
        m_lastLensLine = line;
        Status(line);
    }
    void ForgetLensLine() { m_lastLensLine.clear(); }

private:
    HeadlessRun& m_run;
    bool m_connected = false;
    std::string m_lastLensLine;
    std::mutex m_lastLogTimeLock;
    QDateTime m_lastLogTime;
};

HeadlessRun::HeadlessRun(const std::vector<std::string>& args)
    : m_args(args), m_client(std::make_unique<Client>(*this)) {}

HeadlessRun::~HeadlessRun() { ShutDown(); }

void HeadlessRun::Start() {
    QMetaObject::invokeMethod(
        this, [this] { RunStartUp(); }, Qt::QueuedConnection);
}

void HeadlessRun::RunStartUp() {
    if (m_stopRequested) {
        FinishWhenIdle();
        return;
    }
    m_startUpRunning = true;
    Client& c = *m_client;
    m_core = std::make_unique<AppCore>(c);
    c.core = m_core.get();
    AppCore& core = *m_core;

    const int latency = GetIntegerArg(m_args, "addlatency");
    core.Engine().SetTimeoutExtension(latency >= 1 && latency <= 19999 ? static_cast<uint32_t>(latency) : 0);

    QString logDirectory = DefaultLogDirectory(QCoreApplication::applicationDirPath());
    if (InArguments(m_args, "logdir")) logDirectory = QString::fromStdString(GetStringArg(m_args, "logdir"));

    core.SetCommandLine(m_args);
    core.StartEngine([this] { m_client->Pump(); });
    core.CreateLensSession();
    connect(core.Lens(), &LensSession::StateChanged, this, [this](const LensState& s) { m_client->ShowLens(s); });

    if (InArguments(m_args, "debugfile") && !InArguments(m_args, "ddebug")) {
        const QString value = QString::fromStdString(GetStringArg(m_args, "debugfile"));
        const QString path = JoinLogPath(logDirectory, value.isEmpty() ? QStringLiteral("tov_debuglog.txt") : value);
        std::string error;
        if (QFileInfo(path).dir().mkpath(QStringLiteral(".")) && c.debugLog.Open(path.toStdString(), &error)) {
            const std::string older = QFileInfo(path).fileName().toStdString() + ".1";
            c.debugLog.SetSizeLimit(kDebugLogLimit, [older] {
                return DatedStarLine("New Debug Session") + "\n" + "The earlier lines of this session are in " + older +
                       "\n";
            });
            c.debugLogOn = true;
            Status("debug log " + path.toStdString());
        } else {
            Status("cannot open the debug log " + path.toStdString() + ": " + error);
        }
    }
    SetLoggingParameters(core.Engine(), c.debugLogOn, &c.debugLog, false, &c.mfgLog);
    if (c.debugLogOn) {
        c.Log(DatedStarLine("New Debug Session"), 0);
        c.MarkDatedLine();
    }

    if (!m_stopRequested) {
        if (InArguments(m_args, "comfile"))
            RunCommandFile(GetStringArg(m_args, "comfile"));
        else if (!InArguments(m_args, "noautodetect")) {
            const std::string result = core.Search(m_args, false, std::nullopt);
            if (!core.Device().Connected() && !m_stopRequested) Status("no device: " + result);
        }
    }
    m_startUpRunning = false;
    if (m_stopRequested) FinishWhenIdle();
}

void HeadlessRun::RunCommandFile(const std::string& path) {
    struct Steps : CommandFileSteps {
        HeadlessRun& r;
        explicit Steps(HeadlessRun& run) : r(run) {}
        std::string Search(const std::vector<std::string>& args) override {
            return r.m_core->Search(args, false, std::nullopt);
        }
        void ClosePort() override {
            r.m_core->Engine().ClosePort();
            r.m_client->ForgetLensLine();
        }
        void Post(const QString& text) override { Status("comfile: " + text.toStdString()); }
        void Log(const std::string& text, int level) override { r.m_client->Log(text, level); }
        bool StopRequested() const override { return r.m_stopRequested; }
        void AfterLine() override { r.m_client->Pump(); }
    } steps(*this);
    TOVLensController::RunCommandFile(QString::fromStdString(path), steps);
}

void HeadlessRun::RequestStop() {
    if (m_stopRequested) return;
    m_stopRequested = true;
    // A search or a wait on the stack returns at once once the engine is told.
    if (m_core && (m_startUpRunning || m_pumpDepth > 0 || m_core->Device().Detecting()))
        m_core->RequestEngineShutDown();
    FinishWhenIdle();
}

void HeadlessRun::FinishWhenIdle() {
    // Work on the stack goes on using the core when it returns: the shut-down
    // waits for it to unwind.
    if (m_startUpRunning || m_pumpDepth > 0 || (m_core && m_core->Device().Detecting())) {
        QTimer::singleShot(10, this, [this] { FinishWhenIdle(); });
        return;
    }
    ShutDown();
    emit Finished();
}

void HeadlessRun::ShutDown() {
    if (m_done) return;
    m_done = true;
    if (!m_core) return;
    Client& c = *m_client;
    const auto pump = [this] { m_client->Pump(); };
    try {
        // An adapter that answers does so within milliseconds; one that has
        // gone silent must not hold the exit.
        m_core->Device().DeactivateLibraryFeatures(400);
        m_core->StopLens(pump);
    } catch (...) {}
    m_core->ShutDownEngine();
    DebugPrintWithLogging(DatedStarLine("Application Terminated"), 0, &c.debugLog, c.debugLogOn);
    if (c.debugLogOn) {
        c.debugLogOn = false;
        c.debugLog.Flush();
        c.debugLog.Close();
    }
}

}  // namespace TOVLensController
