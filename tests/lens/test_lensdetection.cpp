// Lens detection's queries while the lens wakes up, against a scripted
// channel that records every command and every pause in the order they
// happen: only an attempt without a usable answer is followed by a pause.
#include <QtTest>

#include <deque>
#include <map>
#include <mutex>

#include "device/commandchannel.h"
#include "lens/lenssession.h"

using namespace TOVLensController;

namespace {

// Answers each command with the next of its scripted lines (the last one
// again once they are used up) and records commands and pauses.
class ScriptedChannel : public CommandChannel {
public:
    std::map<std::string, std::deque<std::string>> answers;

    Answer Ask(const std::string& command, int) override {
        std::lock_guard g(m_lock);
        m_events << QString::fromStdString(command);
        auto it = answers.find(command);
        if (it == answers.end() || it->second.empty()) return {AnswerStatus::Answered, {"ERR1"}};
        const std::string line = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return {AnswerStatus::Answered, {line}};
    }
    Answer AskLine(const std::string& command, int timeout) override { return Ask(command, timeout); }
    Answer WaitFor(const std::string&, int) override { return {}; }
    Answer WaitFor(const std::vector<std::string>&, int) override { return {}; }
    void SendCommandWithNoResponse(const std::string& command, bool) override {
        std::lock_guard g(m_lock);
        m_events << QString::fromStdString(command);
    }
    void WaitUntilReceiverIdle(int) override {}
    void SleepProcessingEvents(int ms) override {
        std::lock_guard g(m_lock);
        m_events << QStringLiteral("pause %1").arg(ms);
    }
    QStringList Events() {
        std::lock_guard g(m_lock);
        return m_events;
    }

private:
    std::mutex m_lock;
    QStringList m_events;
};

class Host : public LensSessionHost {
public:
    explicit Host(CommandChannel& channel) : m_channel(channel) {}
    CommandChannel& Channel() override { return m_channel; }
    void WithCommandLock(const std::function<void()>& work) override { work(); }
    bool OnUiThread() override { return true; }
    void RunOnUiThread(const std::function<void()>& work) override { work(); }
    void Log(const std::string&, int) override {}
    void TimeOfDayCheck() override {}
    std::string LensListPath() override { return "/nonexistent/lens list.txt"; }
    bool DeviceConnected() override { return connected; }
    bool NewLibraryFeatures() override { return true; }
    bool DeviceSearchRunning() override { return false; }
    std::string SerialNumber() override { return "20417"; }
    void DeactivateLibraryFeatures() override {}
    void ActivateLibraryFeatures() override {}
    void DeviceLost() override {}
    // Cleared once detection is over, so that the poll it starts sends nothing.
    std::atomic<bool> connected{true};

private:
    CommandChannel& m_channel;
};

}  // namespace

class TestLensDetection : public QObject {
    Q_OBJECT
private slots:
    void pausesOnlyAfterUnusableAnswers();
};

void TestLensDetection::pausesOnlyAfterUnusableAnswers() {
    ScriptedChannel channel;
    channel.answers["lp"] = {"1"};
    // Busy twice while it wakes, then the range; the status once unknown.
    channel.answers["dz"] = {"ERR22", "ERR22", "24mm,105mm"};
    channel.answers["ls"] = {"0", "@:24mm,f40,20,f220"};
    Host host(channel);
    {
        LensSession session(host);
        session.DoLensDetect();
        host.connected = false;
        QCOMPARE(QString::fromStdString(session.CurrentLensName()), QStringLiteral("24-105mm f/4"));
    }
    const QStringList events = channel.Events();
    QCOMPARE(events.mid(0, 9), (QStringList{"lp", "dz", "pause 50", "dz", "pause 50", "dz", "ls", "pause 50", "ls"}));
    // The answered status is not followed by a pause either.
    QVERIFY2(events.size() == 9 || events.at(9) != "pause 50", qPrintable(events.join(" | ")));
}

QTEST_GUILESS_MAIN(TestLensDetection)
#include "test_lensdetection.moc"
