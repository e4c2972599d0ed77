/*
 * Runs SubmitMail on a worker thread and brings progress and outcome back as queued calls on this
 * object's thread. The worker reads m_cancel, which is atomic for that reason, but leaves m_busy
 * to the queued call.
 */
#include "report/reportsender.h"

#include <QMetaObject>
#include <QPointer>

#include <pthread.h>

namespace report {

ReportSender::ReportSender(QObject* parent) : QObject(parent) { qRegisterMetaType<report::SubmitResult>(); }

ReportSender::~ReportSender() {
    // Set before the join, which would otherwise wait for the whole submission.
    m_cancel = true;
    Join();
}

void ReportSender::Join() {
    if (m_worker.joinable()) m_worker.join();
}

bool ReportSender::Send(SubmitRequest request) {
    if (m_busy) return false;
    // A finished worker stays joinable, and assigning to a joinable std::thread ends the program.
    Join();
    m_busy = true;
    m_cancel = false;
    const auto log = m_log;
    m_worker = std::thread([this, request = std::move(request), log] {
        pthread_setname_np(pthread_self(), "Report sender");
        const SubmitProgress progress = [this](std::int64_t sent, std::int64_t total) {
            // Queued to this object: dropped when it is gone before they run.
            QMetaObject::invokeMethod(
                this, [this, sent, total] { emit Progress(sent, total); }, Qt::QueuedConnection);
            return !m_cancel.load();
        };
        const SubmitLog conversation = [&log](const QString& line) {
            if (log) log(line);
        };
        const SubmitResult result = SubmitMail(request, progress, conversation);
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // Cleared before the signal, so a slot on Finished can call Send at once.
                m_busy = false;
                emit Finished(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace report
