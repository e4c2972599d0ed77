/*
 * Passwords live in two places: a process-wide table behind one mutex, and the desktop's secret
 * store, reached through QtKeychain jobs. Fetch asks the table first and copies what the store
 * yields into it, so a later Fetch needs no job. Store fills the table before it starts its write.
 * Outcomes come back as signals.
 */
#include "report/mailpassword.h"

#include <QHash>
#include <QMetaObject>

#include <mutex>

#include <qt6keychain/keychain.h>

namespace report {

namespace {

const QString kService = QStringLiteral("TOV Device Interface mail");

// One key serves both the table and the secret store: account "a" at server "s" is filed as "a@s".
QString EntryKey(const QString& server, const QString& account) { return account + QLatin1Char('@') + server; }

std::mutex& HeldMutex() {
    static std::mutex m;
    return m;
}
// Hands out a bare reference, so the caller must hold HeldMutex for as long as it uses the table.
QHash<QString, QString>& Held() {
    static QHash<QString, QString> held;
    return held;
}

}  // namespace

QString HeldPassword(const QString& server, const QString& account) {
    std::lock_guard lock(HeldMutex());
    return Held().value(EntryKey(server, account));
}

void HoldPassword(const QString& server, const QString& account, const QString& password) {
    std::lock_guard lock(HeldMutex());
    Held().insert(EntryKey(server, account), password);
}

void ForgetHeldPassword(const QString& server, const QString& account) {
    std::lock_guard lock(HeldMutex());
    Held().remove(EntryKey(server, account));
}

void MailPasswordStore::Fetch(const QString& server, const QString& account) {
    const QString held = HeldPassword(server, account);
    if (!held.isEmpty()) {
        // Queued, so the signal comes after Fetch has returned, as it does when the store answers.
        QMetaObject::invokeMethod(
            this, [this, held] { emit Fetched(true, held, QString()); }, Qt::QueuedConnection);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(kService, this);
    job->setAutoDelete(true);
    job->setKey(EntryKey(server, account));
    connect(job, &QKeychain::Job::finished, this, [this, server, account](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        // An entry with empty text counts as not found and is not held.
        if (read->error() == QKeychain::NoError && !read->textData().isEmpty()) {
            HoldPassword(server, account, read->textData());
            emit Fetched(true, read->textData(), QString());
        } else {
            emit Fetched(false, QString(), read->error() == QKeychain::EntryNotFound ? QString() : read->errorString());
        }
    });
    job->start();
}

void MailPasswordStore::Store(const QString& server, const QString& account, const QString& password) {
    // Held before the write starts, so the password serves this run even when the store refuses
    // it.
    HoldPassword(server, account, password);
    auto* job = new QKeychain::WritePasswordJob(kService, this);
    job->setAutoDelete(true);
    job->setKey(EntryKey(server, account));
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this,
            [this](QKeychain::Job* j) { emit Stored(j->error() == QKeychain::NoError, j->errorString()); });
    job->start();
}

}  // namespace report
