#pragma once
// Sends a composed report without holding up the window: the submission
// runs on a worker thread of its own, and its progress and outcome come
// back as signals on the sender's thread. One report at a time.
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

#include "report/smtpsubmission.h"

namespace report {

class ReportSender : public QObject {
    Q_OBJECT
public:
    explicit ReportSender(QObject* parent = nullptr);
    // Cancels a submission still running and waits for its thread.
    ~ReportSender() override;

    // Starts the submission; false while one is running.
    bool Send(SubmitRequest request);
    // The running submission stops at its next progress call.
    void Cancel() { m_cancel = true; }
    bool Busy() const { return m_busy; }
    // Where the conversation's lines go (the debug log); any thread.
    void SetLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

signals:
    void Progress(qint64 sent, qint64 total);
    void Finished(const report::SubmitResult& result);

private:
    void Join();

    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_busy = false;
    std::function<void(const QString&)> m_log;
};

}  // namespace report

Q_DECLARE_METATYPE(report::SubmitResult)
