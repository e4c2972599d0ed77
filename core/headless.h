#pragma once
// The program without a window: the core's start-up and shut-down, with its
// search, identification, lens detection, poll, logs, settings and
// command-file batch, run as with the window, and every change of the
// connection or the lens is one line on stderr ("found LC-540 on ttyUSB0 at
// 115200", "lens Canon EF 24-105mm f/4 L IS USM", "no lens", "device lost").
// A termination request ends the run in order: the settings handed back, the
// adapter's reporting off, the poll stopped, the engine ended, the debug log
// closed.
//
// The command line's library upload ("-ff FILE", after the search) runs the
// core's update flow: its progress at most one line a second, its outcome one
// line, and its record in the manufacturing log ("-logfile"). A termination
// request during it lets the block in flight be answered and leaves the
// adapter in its bootloader.
//
// "-uarttest SECONDS" runs the adapter's UART self-test after the search for
// that long, prints its totals and summary line on stdout and ends the run;
// the exit status is 0 only when nothing failed.
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace TOVLensController {

class AppCore;

// A thin client of the application core, which runs the sequence.
class HeadlessRun : public QObject {
    Q_OBJECT
public:
    explicit HeadlessRun(const std::vector<std::string>& args);
    ~HeadlessRun() override;

    // Runs start-up from the event loop.
    void Start();
    // Ends the run as soon as the work on the stack has returned; any thread
    // that the event loop's own (a signal's notifier) runs on.
    void RequestStop();
    // The process's exit status: 0, or with "-uarttest" 2 unless the test
    // ran, reported its counts and counted no failure.
    int ExitCode() const { return m_exitCode; }
    // The run's core, for what the program adds around it (lens data out,
    // the control server).
    AppCore& Core() { return *m_core; }

signals:
    // The run has ended; the process may exit.
    void Finished();

private:
    class Client;

    std::vector<std::string> m_args;
    int m_uartSeconds = -1;  // "-uarttest SECONDS"
    int m_exitCode = 0;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<AppCore> m_core;
};

}  // namespace TOVLensController
