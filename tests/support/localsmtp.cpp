/*
 * Runs a Python mail server as a child process and reads what it received back from files in a
 * temporary folder. The constructor makes a key and certificate there when TLS is wanted, starts
 * the script with that folder as its output, and learns the port from the script's standard
 * output. Later calls read the command log and the messages afresh from the folder. The port stays
 * 0 when start-up fails, and the destructor ends the process.
 */
#include "localsmtp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QString Script() { return qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/tests/support/smtpserver.py"); }

}  // namespace

LocalSmtp::LocalSmtp(const Options& o) {
    if (o.startTls) {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2")});
        // A false wait covers both an openssl that could not start and one that ran too long.
        // Returning here leaves m_server null, which the destructor checks for.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            m_error = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
            return;
        }
    }
    QStringList args{Script(), QStringLiteral("--out"), m_dir.path()};
    if (o.startTls)
        args << QStringLiteral("--cert") << CertificateFile() << QStringLiteral("--key")
             << m_dir.filePath(QStringLiteral("key.pem"));
    if (!o.account.isEmpty()) args << QStringLiteral("--account") << o.account;
    for (const QString& r : o.refused) args << QStringLiteral("--refuse") << r;
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->start(kPython, args);
    if (!m_server->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + kPython;
        return;
    }
    // An argument would show in the process list. The newline ends the password while the channel
    // stays open, because closing it ends the server.
    if (!o.account.isEmpty()) m_server->write(o.password.toUtf8() + '\n');
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    // The line may come in pieces, so output is gathered up to a newline; one 30-second deadline
    // covers all the reads together.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (m_server->state() != QProcess::Running) break;
        m_server->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        out += m_server->readAllStandardOutput();
    }
    if (out.startsWith("PORT "))
        m_port = out.mid(5).trimmed().toInt();
    else
        m_error = QStringLiteral("the mail server did not start: ") +
                  QString::fromLocal8Bit(m_server->readAllStandardError());
}

LocalSmtp::~LocalSmtp() {
    if (!m_server) return;
    // Its standard input closing ends it.
    m_server->closeWriteChannel();
    // Waiting here lets the process exit before m_dir is destroyed and its folder removed.
    if (!m_server->waitForFinished(10000)) {
        m_server->kill();
        m_server->waitForFinished(5000);
    }
}

QStringList LocalSmtp::Commands() const {
    QFile f(m_dir.filePath(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int LocalSmtp::Messages() const {
    return int(QDir(m_dir.path()).entryList({QStringLiteral("msg-*.eml")}, QDir::Files).size());
}

bool LocalSmtp::WaitForMessages(int n, int ms) const {
    const QDeadlineTimer deadline(ms);
    // The count is checked before the deadline, so messages already there give true even with `ms`
    // 0.
    while (Messages() < n) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

QByteArray LocalSmtp::RawMessage(int n) const {
    QFile f(m_dir.filePath(QStringLiteral("msg-%1.eml").arg(n)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject LocalSmtp::ParsedMessage(int n) const {
    // The default policy gives address headers their `addresses` list, which the parser's compat32
    // policy does not.
    const char* code = R"(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(json.dumps({'subject': str(m['subject']), 'from': str(m['from']), 'to': str(m['to']),
  'from_name': m['from'].addresses[0].display_name, 'from_address': m['from'].addresses[0].addr_spec,
  'sent_by_app': str(m['X-Tarvik-App-Sent']), 'content_type': m.get_content_type(),
  'charset': m.get_content_charset(), 'body': m.get_payload(decode=True).decode('utf-8')}))
)";
    QProcess p;
    p.start(kPython,
            {QStringLiteral("-c"), QString::fromLatin1(code), m_dir.filePath(QStringLiteral("msg-%1.eml").arg(n))});
    // A script that fails prints no JSON, so the result is an empty object, as after a timeout.
    if (!p.waitForFinished(30000)) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}
