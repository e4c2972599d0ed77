/*
 * Sends one composed message over SMTP with libcurl and turns the outcome into a SubmitResult with
 * a text for the user. SubmitMail checks its input, sets up the handle and blocks in
 * curl_easy_perform, while ReadBody supplies the message, Progress passes on the count and the
 * wish to cancel, and Debug follows the conversation. These callbacks share one Transfer. What
 * Debug noted there, the last command and the server's answer, later decides which error is
 * reported when libcurl's code alone does not tell.
 */
#include "report/smtpsubmission.h"

#include <QStringList>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "report/mailmessage.h"
#include "update/tlspolicy.h"

namespace report {

namespace {

void GlobalInit() {
    // curl_global_init is meant to run once for the process; call_once also makes a second thread
    // wait until the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one submission, on SubmitMail's stack. libcurl calls back on the thread that called
// it, so no lock is needed. The progress and log pointers refer to the caller's objects and are
// valid only during the call.
struct Transfer {
    QByteArray message;
    qsizetype offset = 0;
    const SubmitProgress* progress = nullptr;
    const SubmitLog* log = nullptr;
    bool cancelled = false;
    // The server's last complete answer, and the command it answered.
    QStringList replyLines;
    // The lines of one answer joined by blanks, whatever its code.
    QString lastReply;
    // The latest answer with a 4xx or 5xx code; unlike lastReply, a later success does not replace
    // it.
    QString lastRefusal;
    QString lastVerb;
    // Bytes received that do not yet make up a whole line.
    QByteArray pendingIn;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Never more than the buffer holds or the message has left. A message of 100000 bytes with a
    // buffer of 65536 goes out as 65536, then 34464, then 0, and the 0 tells libcurl that the
    // upload is complete.
    const size_t n = std::min<size_t>(size * count, size_t(t->message.size() - t->offset));
    std::memcpy(buffer, t->message.constData() + t->offset, n);
    t->offset += qsizetype(n);
    return n;
}

// libcurl calls this during the transfer and also about once a second while nothing moves, so a
// cancel takes effect even when the server is silent. While the upload total is still 0, the
// message size stands in for it. A return other than 0 aborts the transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->progress && *t->progress &&
        !(*t->progress)(std::int64_t(ulnow), std::int64_t(ultotal ? ultotal : t->message.size()))) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

void Log(Transfer* t, const QString& line) {
    if (t->log && *t->log) (*t->log)(line);
}

// The conversation as libcurl sees it. Only the server's answers are kept
// whole; of the program's own lines only the command verb is looked at, so
// that a login's credentials never reach the log.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_IN) {
        t->pendingIn.append(data, qsizetype(size));
        qsizetype eol;
        // One call may bring several lines or only part of one, so complete lines are taken off
        // the front and the rest waits for the next call.
        while ((eol = t->pendingIn.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(t->pendingIn.left(eol)).trimmed();
            t->pendingIn.remove(0, eol + 1);
            if (line.isEmpty()) continue;
            Log(t, QStringLiteral("S: ") + line);
            t->replyLines.append(line);
            // "250-..." goes on, "250 ..." (or a bare code) ends an answer.
            if (line.size() < 4 || line.at(3) != QLatin1Char('-')) {
                QStringList texts;
                for (const QString& l : t->replyLines) texts.append(l);
                // "250-SIZE" followed by "250 OK" is kept as "250-SIZE 250 OK".
                t->lastReply = texts.join(QLatin1Char(' '));
                // The refusal itself, not the goodbye to the QUIT after it.
                if (line.front() == QLatin1Char('4') || line.front() == QLatin1Char('5')) t->lastRefusal = t->lastReply;
                t->replyLines.clear();
            }
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        const QByteArray out(data, qsizetype(size));
        // The verb ends at the first blank; without one the first four characters are taken, so
        // "DATA" and its line end give "DATA".
        const QString verb = QString::fromLatin1(out.left(out.indexOf(' ') < 0 ? 4 : out.indexOf(' '))).trimmed();
        if (verb.isEmpty()) return 0;
        // A continuation line of a login (the credentials) has no verb of
        // its own: it stays with the AUTH before it and is never written.
        const bool known = QStringList{QStringLiteral("EHLO"), QStringLiteral("HELO"), QStringLiteral("STARTTLS"),
                                       QStringLiteral("AUTH"), QStringLiteral("MAIL"), QStringLiteral("RCPT"),
                                       QStringLiteral("DATA"), QStringLiteral("QUIT"), QStringLiteral("RSET")}
                               .contains(verb.toUpper());
        if (!known) return 0;
        const QString upper = verb.toUpper();
        // AUTH can carry the credentials on its own line, so its arguments are replaced by dots.
        Log(t, QStringLiteral("C: ") +
                   (upper == QLatin1String("AUTH") ? QStringLiteral("AUTH ...") : QString::fromUtf8(out).trimmed()));
        // The closing QUIT after a refusal leaves the refused command named.
        if (upper != QLatin1String("QUIT") && upper != QLatin1String("RSET")) t->lastVerb = upper;
    }
    return 0;
}

SubmitResult Fail(SubmitError error, const QString& text, const Transfer& t) {
    // A refusal is preferred to the last answer, which may belong to the closing QUIT. Before any
    // conversation both are empty, and so is this field of the result.
    return {error, text, t.lastRefusal.isEmpty() ? t.lastReply : t.lastRefusal};
}

QString ServerSaid(const Transfer& t) {
    const QString& said = t.lastRefusal.isEmpty() ? t.lastReply : t.lastRefusal;
    // Starts with a blank because it is added to a finished sentence; with no answer it adds
    // nothing.
    return said.isEmpty() ? QString() : QStringLiteral(" The server answered: \"") + said + '"';
}

}  // namespace

// Input is checked before any libcurl object exists, so those early returns have nothing to free.
// After the transfer the causes are tried from the most certain to the least: cancellation,
// certificate, libcurl's own code, then the last command sent.
SubmitResult SubmitMail(const SubmitRequest& r, const SubmitProgress& progress, const SubmitLog& log) {
    Transfer t;
    t.message = r.message;
    t.progress = &progress;
    t.log = &log;
    const MailSettings& s = r.settings;
    if (!IsUsableAddress(r.envelopeFrom))
        return Fail(SubmitError::BadAddress,
                    QStringLiteral("The sender address \"%1\" cannot be used.").arg(r.envelopeFrom), t);
    if (!IsUsableAddress(s.recipient))
        return Fail(SubmitError::BadAddress,
                    QStringLiteral("The support address \"%1\" cannot be used.").arg(s.recipient), t);
    // The name goes into a URL, where "/" would end the host and "@" would turn the text before it
    // into a user name.
    if (s.server.isEmpty() || s.server.contains(QLatin1Char('/')) || s.server.contains(QLatin1Char('@')))
        return Fail(SubmitError::CannotConnect, QStringLiteral("The mail server \"%1\" cannot be used.").arg(s.server),
                    t);

    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) return Fail(SubmitError::Other, QStringLiteral("The mail client could not be started."), t);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray host = s.server.contains(QLatin1Char(':')) && !s.server.startsWith(QLatin1Char('['))
                                ? '[' + s.server.toUtf8() + ']'
                                : s.server.toUtf8();
    const QByteArray url = "smtp://" + host + ':' + QByteArray::number(s.port) + '/';
    const QByteArray from = '<' + r.envelopeFrom.toUtf8() + '>';
    const QByteArray to = '<' + s.recipient.toUtf8() + '>';
    // libcurl does not copy this list, so it must stay alive until the transfer is over.
    curl_slist* recipients = curl_slist_append(nullptr, to.constData());
    const QByteArray account = s.account.toUtf8();
    QByteArray password = r.password.toUtf8();

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Encryption or nothing: "try" would hand the message over in clear
    // text to a server that does not offer STARTTLS.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // The program's one set of TLS rules: the system's store plus the
    // trusted certificates of the settings, host name checked.
    TlsCheck tls(TlsPolicy{s.trustedCertificates.toStdString(), {}});
    // The list and the handle are plain C objects, so this early return has to free both itself.
    if (ApplyTlsPolicy(curl, tls) != CURLE_OK) {
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        return Fail(SubmitError::Other, QStringLiteral("The mail client could not be set up for TLS."), t);
    }
    if (!account.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, account.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    // With a sender and recipients set, the upload makes libcurl send a mail, taking its content
    // from ReadBody.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.message.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    // Progress reporting is off by default in libcurl; without this line Progress would not be
    // called and a cancel would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Debug is called only in verbose mode. This is needed even when no log is set, because the
    // error texts and the choice of error below rest on what Debug records.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for its timeouts, which does not go together with running
    // on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Connecting may take 30 seconds and each server answer 60; a transfer below one byte a second
    // for 60 seconds is given up. There is no limit on the whole, so a slow but steady upload can
    // finish.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    // Closing the connection can still send QUIT and call Debug, so the Transfer has to outlive
    // this call.
    curl_easy_cleanup(curl);
    password.fill('\0');

    if (code == CURLE_OK) return {SubmitError::None, QString(), t.lastReply};
    // libcurl does not fill the buffer for every error; its general text for the code serves then.
    const QString detail = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    const QString where = QStringLiteral("%1 port %2").arg(s.server).arg(s.port);
    // Tested first, so that a cancel is not reported as a fault of the server or the connection.
    if (t.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
        return Fail(SubmitError::Cancelled, QStringLiteral("Sending was cancelled."), t);
    // Comes before the switch, so an unreadable certificates file gets a text of its own instead
    // of blaming the server.
    if (IsCertificateRefusal(code, tls))
        return Fail(SubmitError::CertificateRefused,
                    tls.CertificateFileUnreadable()
                        ? QStringLiteral("The trusted certificates file %1 cannot be read, so the report was not sent.")
                              .arg(s.trustedCertificates)
                        : QStringLiteral("The mail server %1 could not be verified as itself, so the report was not "
                                         "sent: %2")
                              .arg(where, detail),
                    t);
    // These codes name the cause by themselves; the rest are sorted out by the last command below.
    switch (code) {
        case CURLE_USE_SSL_FAILED:
            return Fail(SubmitError::NoEncryption,
                        QStringLiteral("The mail server %1 does not offer an encrypted connection (STARTTLS), so "
                                       "the report was not sent.")
                            .arg(where),
                        t);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            return Fail(SubmitError::CertificateRefused,
                        QStringLiteral("The mail server %1 could not be verified as itself, so the report was not "
                                       "sent: %2")
                            .arg(where, detail),
                        t);
        case CURLE_LOGIN_DENIED:
            return Fail(
                SubmitError::LoginRefused,
                QStringLiteral("The mail server %1 refused the login of the account \"%2\".").arg(where, s.account) +
                    ServerSaid(t),
                t);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return Fail(SubmitError::CannotConnect,
                        QStringLiteral("The mail server %1 could not be reached: %2").arg(where, detail), t);
        default:
            break;
    }
    // A 550 in answer to MAIL leaves "MAIL" here, since Debug does not record the QUIT that
    // follows, and so the sender is named as the cause.
    if (t.lastVerb == QLatin1String("MAIL"))
        return Fail(SubmitError::SenderRefused,
                    QStringLiteral("The mail server %1 refused the sender address %2.").arg(where, r.envelopeFrom) +
                        ServerSaid(t),
                    t);
    if (t.lastVerb == QLatin1String("RCPT"))
        return Fail(
            SubmitError::RecipientRefused,
            QStringLiteral("The mail server %1 refused the recipient %2.").arg(where, s.recipient) + ServerSaid(t), t);
    // An offset above 0 means that ReadBody has already handed over part of the message.
    if (t.lastVerb == QLatin1String("DATA") || t.offset > 0)
        return Fail(SubmitError::MessageRefused,
                    QStringLiteral("The mail server %1 did not accept the report.").arg(where) + ServerSaid(t), t);
    // Reached when the login broke off with a code other than CURLE_LOGIN_DENIED.
    if (t.lastVerb == QLatin1String("AUTH"))
        return Fail(
            SubmitError::LoginRefused,
            QStringLiteral("The mail server %1 refused the login of the account \"%2\".").arg(where, s.account) +
                ServerSaid(t),
            t);
    return Fail(SubmitError::Other,
                QStringLiteral("The report could not be sent through %1: %2").arg(where, detail) + ServerSaid(t), t);
}

}  // namespace report
