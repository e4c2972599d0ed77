#pragma once
// The mail account's password: looked up in the desktop's secret store, or
// given by the user and then held in memory for the rest of the run. It is
// never written to the settings, the logs or a command line.
#include <QObject>
#include <QString>

namespace report {

// The password held for this run for `account` at `server`; empty when none.
QString HeldPassword(const QString& server, const QString& account);
void HoldPassword(const QString& server, const QString& account, const QString& password);
void ForgetHeldPassword(const QString& server, const QString& account);

// The secret store's entries, asynchronous like the store itself. Each call
// ends with exactly one signal.
class MailPasswordStore : public QObject {
    Q_OBJECT
public:
    explicit MailPasswordStore(QObject* parent = nullptr) : QObject(parent) {}

    // A held password answers at once (queued); otherwise the secret store.
    void Fetch(const QString& server, const QString& account);
    // Keeps the password in the secret store, and holds it for the run.
    void Store(const QString& server, const QString& account, const QString& password);

signals:
    // found false: no entry, or no secret store (`problem` says which).
    void Fetched(bool found, const QString& password, const QString& problem);
    void Stored(bool ok, const QString& problem);
};

}  // namespace report
