#pragma once
// A local HTTPS server for the tests (Debian's /usr/bin/python3 running
// tests/support/https_server.py on 127.0.0.1, an ephemeral port) and the
// certificates it is started with, made by openssl in a folder of the test's.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestCertificates {
public:
    TestCertificates();
    bool Ok() const { return m_error.isEmpty(); }
    QString Error() const { return m_error; }
    QString Dir() const { return m_dir.path(); }

    // A CA: NAME.key and NAME.pem.
    bool MakeCa(const QString& name);
    enum class Kind { Good, Expired, SelfSigned };
    // A server certificate for 127.0.0.1 with the subject CN `commonName`,
    // signed by CA `ca` (ignored for SelfSigned): NAME.key and NAME.pem.
    bool MakeServer(const QString& name, const QString& commonName, const QString& ca, Kind kind = Kind::Good);
    QString Pem(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".pem")); }
    QString Key(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".key")); }

private:
    bool Run(const QStringList& args);
    QTemporaryDir m_dir;
    QString m_error;
};

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Serves Root() with the certificate and key given; waits for its port.
    bool Start(const QString& certFile, const QString& keyFile, QString* error = nullptr);
    void Stop();
    // The base address, "https://127.0.0.1:PORT".
    QString Base() const;
    // The folder served; files are put here by the test.
    QString Root() const { return m_root.path(); }
    // Writes a file under Root() (folders made as needed).
    void Put(const QString& path, const QByteArray& body) const;
    // Makes the path answer with `status` and no body.
    void Answer(const QString& path, int status) const;
    void Remove(const QString& path) const;
    // The request lines received so far ("GET /path user-agent=...").
    QStringList Requests() const;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    int m_port = 0;
};
