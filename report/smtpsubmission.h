#pragma once
// One report handed to the mail server over SMTP with STARTTLS, through
// libcurl. Blocking: the report sender runs it on a worker thread.
//
// The connection must become encrypted before anything but the greeting
// goes out: a server that offers no STARTTLS gets no login and no message.
// The server's certificate is checked against the system's trusted
// certificates, or those the settings name.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

#include "report/mailsettings.h"

namespace report {

struct SubmitRequest {
    MailSettings settings;
    QString password;  // used only with an account; never logged
    QString envelopeFrom;
    QByteArray message;  // ComposeMessage
};

enum class SubmitError {
    None,
    BadAddress,          // the sender or the recipient cannot be used
    NoEncryption,        // the server offers no STARTTLS
    CertificateRefused,  // the server's certificate did not verify
    LoginRefused,        // wrong account or password, or no login offered
    SenderRefused,       // MAIL FROM answered with an error
    RecipientRefused,    // RCPT TO answered with an error
    MessageRefused,      // the message after DATA answered with an error
    CannotConnect,       // name not found, connection refused or timed out
    Cancelled,
    Other,
};

struct SubmitResult {
    SubmitError error = SubmitError::None;
    // What went wrong in words, with the server's own answer where it gave one.
    QString text;
    QString serverReply;  // the server's last answer
    bool Ok() const { return error == SubmitError::None; }
};

// sent and total bytes of the message; false cancels.
using SubmitProgress = std::function<bool(std::int64_t sent, std::int64_t total)>;
// The conversation for the debug log: the server's answers and the verbs of
// the program's commands (never their arguments after AUTH).
using SubmitLog = std::function<void(const QString& line)>;

SubmitResult SubmitMail(const SubmitRequest& request, const SubmitProgress& progress, const SubmitLog& log);

}  // namespace report
