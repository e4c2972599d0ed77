#pragma once
// Starts tov-adapter-sim ($TOV_SIM) for a test, learns its pty from the
// "PTY <path>" line, passes run-time control lines on its stdin and stops it.
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    // Starts the simulator with `args` and waits for its PTY line.
    bool start(const QStringList& args, int timeoutMs = 5000);
    // The slave path of the simulator's pty, empty before a successful start.
    QString ptyPath() const { return m_ptyPath; }
    // Sends one control line (e.g. "detach", "unplug 2000"); false when not running.
    bool control(const QString& line);
    // Sends a control line and returns the simulator's reply to it ("ok",
    // "error: ...", a status line), after the replies to control lines sent
    // before it; empty when none came in time. Not for "help" (many lines).
    QString controlReply(const QString& line, int timeoutMs = 3000);
    // Terminates the simulator and waits for it.
    void stop();
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }
    // Its process id (0 when not running), for measuring what it spends.
    qint64 pid() const { return m_proc.processId(); }
    // Everything the simulator wrote on stdout after its PTY line so far.
    QString output();
    // Its stderr so far (diagnostics for failing tests).
    QString errorOutput();

private:
    QProcess m_proc;
    QString m_ptyPath;
    QByteArray m_stdout;
    qsizetype m_replyPos = 0;      // where in m_stdout the next reply starts
    int m_unansweredControls = 0;  // control lines whose reply has not been read
};
