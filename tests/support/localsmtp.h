#pragma once
// The tests' mail server: tests/support/smtpserver.py on 127.0.0.1 at a port
// the system picks, with a certificate made for the test, run by Debian's
// /usr/bin/python3 (where aiosmtpd is installed).
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class LocalSmtp {
public:
    struct Options {
        bool startTls = true;
        QString account;   // empty: no login
        QString password;  // handed over on standard input
        QStringList refused;
    };
    explicit LocalSmtp(const Options& options);
    ~LocalSmtp();

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    // The certificate the server shows: trusted by the tests' settings.
    QString CertificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString Folder() const { return m_dir.path(); }
    // The commands the server was given, one per line: "tls=1 MAIL FROM:<...>".
    QStringList Commands() const;
    // The number of messages accepted so far.
    int Messages() const;
    // Waits up to `ms` for `n` messages.
    bool WaitForMessages(int n, int ms) const;
    QByteArray RawMessage(int n) const;
    // The message as Python's mail parser reads it: subject, from, to, the
    // program's header, content type and the decoded body.
    QJsonObject ParsedMessage(int n) const;
    QString Error() const { return m_error; }
    qint64 Pid() const { return m_server ? m_server->processId() : 0; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    int m_port = 0;
    QString m_error;
};
