/*
 * Runs the simulator as a child process and exchanges text lines with it over pipes. start()
 * launches it and takes its first stdout line as the pty announcement; what follows collects in
 * m_stdout, where controlReply() moves m_replyPos forward while output() hands back the whole
 * text. control() counts the lines it has written, which lets controlReply() step over replies
 * that were not read. start() begins with stop(), so one object can run several simulators in
 * turn.
 */
#include "tests/support/simprocess.h"

#include <QDeadlineTimer>

#include <sys/prctl.h>

#include <csignal>

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const QStringList& args, int timeoutMs) {
    stop();
    const QString program = qEnvironmentVariable("TOV_SIM");
    if (program.isEmpty()) return false;
    m_stdout.clear();
    m_replyPos = 0;
    m_unansweredControls = 0;
    m_ptyPath.clear();
    m_proc.setProgram(program);
    m_proc.setArguments(args);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    // A test that dies (a sanitizer's abort) takes its simulator with it;
    // left running, it would hold the test runner's output pipe open.
    m_proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_proc.start();
    if (!m_proc.waitForStarted(timeoutMs)) return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const int nl = m_stdout.indexOf('\n');
        if (nl >= 0) {
            const QByteArray first = m_stdout.left(nl).trimmed();
            m_stdout.remove(0, nl + 1);
            if (!first.startsWith("PTY ")) break;
            m_ptyPath = QString::fromLocal8Bit(first.mid(4));
            return true;
        }
        if (m_proc.state() == QProcess::NotRunning) break;
        // Waits in slices of 1 to 50 ms, so the loop soon notices an exit or the deadline.
        m_proc.waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(50, deadline.remainingTime()))));
        m_stdout += m_proc.readAllStandardOutput();
    }
    stop();
    return false;
}

bool SimProcess::control(const QString& line) {
    if (m_proc.state() != QProcess::Running) return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_proc.write(bytes) != bytes.size()) return false;
    // Counted before the flush: a line whose flush times out may still reach the simulator and be
    // answered.
    ++m_unansweredControls;
    return m_proc.waitForBytesWritten(2000);
}

QString SimProcess::controlReply(const QString& line, int timeoutMs) {
    if (!control(line)) return {};
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // With two replies still unread, control() has made the count 3: two replies are dropped
        // (3 to 2, 2 to 1) and the third, at 0, is returned.
        const qsizetype nl = m_stdout.indexOf('\n', m_replyPos);
        if (nl >= 0) {
            const QByteArray reply = m_stdout.mid(m_replyPos, nl - m_replyPos);
            m_replyPos = nl + 1;
            // A new pty after an unplug is announced on its own line.
            if (reply.startsWith("PTY ")) continue;
            // Replies to earlier control lines come first.
            if (--m_unansweredControls > 0) continue;
            return QString::fromLocal8Bit(reply);
        }
        // Tested only after the search, so a reply already buffered is returned even when no time
        // is left.
        if (deadline.hasExpired() || m_proc.state() != QProcess::Running) {
            m_unansweredControls = 0;  // lost count: later replies start afresh
            m_replyPos = m_stdout.size();
            return {};
        }
        m_proc.waitForReadyRead(static_cast<int>(qMax<qint64>(1, qMin<qint64>(50, deadline.remainingTime()))));
        m_stdout += m_proc.readAllStandardOutput();
    }
}

QString SimProcess::output() {
    m_stdout += m_proc.readAllStandardOutput();
    return QString::fromLocal8Bit(m_stdout);
}

QString SimProcess::errorOutput() { return QString::fromLocal8Bit(m_proc.readAllStandardError()); }

void SimProcess::stop() {
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
    // m_stdout is kept, so output() still works after the stop.
    m_ptyPath.clear();
}
