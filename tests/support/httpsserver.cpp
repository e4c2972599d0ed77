/*
 * Makes throwaway certificates with the openssl command line and runs a Python HTTPS server on
 * them for tests. A CA has to be made before a server certificate signed by it; both live as key
 * and pem files in one temporary folder, and a failing openssl call leaves its output in m_error.
 * The server is a child process steered through files: tests place bodies and statuses below its
 * root folder and read back its request log.
 */
#include "tests/support/httpsserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString ServerScript() {
    return qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/tests/support/https_server.py");
}

}  // namespace

TestCertificates::TestCertificates() {
    if (!m_dir.isValid()) m_error = QStringLiteral("no temporary folder");
}

// openssl runs inside the temporary folder, so the callers pass bare file names. With merged
// channels its error text ends up in m_error. The exit status is looked at before the exit code,
// which means nothing after a crash.
bool TestCertificates::Run(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2").arg(args.join(' '), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::MakeCa(const QString& name) {
    return Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                "-days", "30", "-subj", "/CN=" + name + " Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// The host names in the certificate are fixed to the loopback address and localhost, so it matches
// the URL from Base() whatever `commonName` says. `ca` is not used for a self-signed certificate.
bool TestCertificates::MakeServer(const QString& name, const QString& commonName, const QString& ca, Kind kind) {
    const QString subject = "/O=Test/CN=" + commonName;
    if (kind == Kind::SelfSigned)
        return Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                    "-days", "30", "-subj", subject, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    // openssl does not take extensions over from the request by default when signing, so they are
    // handed over in a file, for both ways of signing below.
    QFile ext(m_dir.filePath(name + ".ext"));
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    if (!Run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
              subject}))
        return false;
    if (kind == Kind::Expired) {
        // "openssl ca" is the one that takes explicit dates; a throwaway
        // database for it.
        QDir(m_dir.path()).mkpath(name + "-db");
        // "openssl ca" needs its index file to exist, empty at first; opening the temporary QFile
        // creates it.
        QFile(m_dir.filePath(name + "-db/index.txt")).open(QIODevice::WriteOnly);
        QFile conf(m_dir.filePath(name + "-ca.cnf"));
        if (!conf.open(QIODevice::WriteOnly)) return false;
        conf.write(QStringLiteral("[ca]\ndefault_ca=c\n[c]\ndatabase=%1-db/index.txt\nnew_certs_dir=%1-db\n"
                                  "serial=%1-db/serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=none\n"
                                  "[p]\ncommonName=supplied\norganizationName=optional\n")
                       .arg(name)
                       .toUtf8());
        conf.close();
        QFile serial(m_dir.filePath(name + "-db/serial"));
        if (!serial.open(QIODevice::WriteOnly)) return false;
        serial.write("01\n");
        serial.close();
        // Both dates lie in the past, so the certificate is signed by the CA but already expired.
        // -batch skips the confirmation questions that would otherwise wait for input.
        return Run({"ca", "-batch", "-config", name + "-ca.cnf", "-cert", ca + ".pem", "-keyfile", ca + ".key", "-in",
                    name + ".csr", "-out", name + ".pem", "-startdate", "20200101000000Z", "-enddate",
                    "20200201000000Z", "-extfile", name + ".ext", "-notext"});
    }
    return Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "30", "-extfile", name + ".ext"});
}

HttpsTestServer::HttpsTestServer() = default;

HttpsTestServer::~HttpsTestServer() { Stop(); }

bool HttpsTestServer::Start(const QString& certFile, const QString& keyFile, QString* error) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), {ServerScript(), "--cert", certFile, "--key", keyFile, "--root",
                                                         m_root.path(), "--log", m_work.filePath("requests.log")});
    QDeadlineTimer deadline(15000);
    QByteArray out;
    // The port line can arrive in pieces, so output is collected until its line end is there.
    // "PORT 8443\n" has `at` 0 and `end` 9, which leaves four characters for the number. The wait
    // fails early when the process exits, and the error text then holds its output.
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) break;
        out += m_process.readAllStandardOutput();
        const int at = out.indexOf("PORT ");
        const int end = out.indexOf('\n', at);
        if (at >= 0 && end > at) {
            m_port = out.mid(at + 5, end - at - 5).trimmed().toInt();
            return m_port > 0;
        }
    }
    if (error)
        *error = QStringLiteral("the HTTPS test server did not start: ") +
                 QString::fromLocal8Bit(out + m_process.readAllStandardError());
    Stop();
    return false;
}

// Also called by the destructor, so a server already stopped returns at once; one that ignores
// terminate is killed after five seconds.
void HttpsTestServer::Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString HttpsTestServer::Base() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

void HttpsTestServer::Put(const QString& path, const QByteArray& body) const {
    const QString file = m_root.filePath(path);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write(body);
    // Drops a status set earlier by Answer for this path, which would otherwise remain beside the
    // new body.
    QFile::remove(file + ".status");
}

void HttpsTestServer::Answer(const QString& path, int status) const {
    const QString file = m_root.filePath(path);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file + ".status");
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(status));
}

void HttpsTestServer::Remove(const QString& path) const {
    QFile::remove(m_root.filePath(path));
    QFile::remove(m_root.filePath(path) + ".status");
}

QStringList HttpsTestServer::Requests() const {
    QFile f(m_work.filePath("requests.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
