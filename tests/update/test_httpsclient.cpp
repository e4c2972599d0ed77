// The HTTPS client against a local server with certificates made here: a
// trusted server answers, and every server that fails the trust rules is
// refused during the handshake, before a request line reaches it.
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>

#include "tests/support/httpsserver.h"
#include "update/httpsclient.h"

namespace {
// The text a certificate's subject must contain: "updates.tarvik-test.example" does,
// "updates.elsewhere.example" does not.
const char* kDomain = "tarvik-test.example";
}

// The certificates are made once, before the first test, and shared by all of them. Each test
// starts a server of its own, so one test's request list cannot mix with another's.
class TestHttpsClient : public QObject {
    Q_OBJECT
    TestCertificates m_certs;

    // Builds a request that trusts only the CA named "ca". The domain can be replaced, so that a
    // good certificate can be tried against a requirement it does not meet.
    HttpsRequest Request(const QString& url, const QString& domain = QString::fromLatin1(kDomain)) {
        HttpsRequest r;
        r.url = url.toStdString();
        r.tls.trustedCertificatesFile = m_certs.Pem("ca").toStdString();
        r.tls.requiredSubjectText = domain.toStdString();
        return r;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_certs.Ok(), qPrintable(m_certs.Error()));
        // The CAs come first because the server certificates below name their issuer. "otherca"
        // never enters a request's trust file, so what it signs must be refused.
        QVERIFY2(m_certs.MakeCa("ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeCa("otherca"), qPrintable(m_certs.Error()));
        using K = TestCertificates::Kind;
        QVERIFY2(m_certs.MakeServer("good", "updates.tarvik-test.example", "ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("wrongsubject", "updates.elsewhere.example", "ca"), qPrintable(m_certs.Error()));
        // The issuer is left empty because this certificate signs itself. Its subject does contain
        // the domain, which leaves the missing trust as the reason for refusal.
        QVERIFY2(m_certs.MakeServer("selfsigned", "updates.tarvik-test.example", "", K::SelfSigned),
                 qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("expired", "updates.tarvik-test.example", "ca", K::Expired),
                 qPrintable(m_certs.Error()));
        // Differs from "good" only in its issuer, so a refusal can come only from the CA.
        QVERIFY2(m_certs.MakeServer("untrusted", "updates.tarvik-test.example", "otherca"),
                 qPrintable(m_certs.Error()));
    }

    void trustedServerAnswersWithTheUserAgent() {
        HttpsTestServer server;
        QString error;
        QVERIFY2(server.Start(m_certs.Pem("good"), m_certs.Key("good"), &error), qPrintable(error));
        // The blank in the name is deliberate: the address has to carry it as %20, and the request
        // list below shows what was really sent.
        server.Put("products/a b.txt", "hello");
        const HttpResponse r =
            HttpsGet(Request(QString::fromStdString(ServerAddress(server.Base().toStdString(), "products/a b.txt"))));
        QVERIFY2(r.Ok(), r.error.c_str());
        QCOMPARE(r.body, QByteArray("hello"));
        // Only the pointer of the user agent is passed on, so the constant must end in a null
        // character for fromLatin1 to find its end.
        QCOMPARE(server.Requests(),
                 QStringList{"GET /products/a%20b.txt user-agent=" + QString::fromLatin1(kUpdateUserAgent.data())});
    }

    void untrustedServersAreRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("domain");
        QTest::newRow("subject without the domain") << "wrongsubject" << kDomain;
        QTest::newRow("self-signed") << "selfsigned" << kDomain;
        QTest::newRow("expired") << "expired" << kDomain;
        QTest::newRow("CA not trusted") << "untrusted" << kDomain;
        // The domain is part of the subject, not merely of the address.
        QTest::newRow("good certificate, other domain required") << "good"
                                                                 << "tarvikengineering.example";
    }
    void untrustedServersAreRefusedBeforeAnyRequest() {
        QFETCH(QString, cert);
        QFETCH(QString, domain);
        HttpsTestServer server;
        QString error;
        QVERIFY2(server.Start(m_certs.Pem(cert), m_certs.Key(cert), &error), qPrintable(error));
        // The file exists on the server, so a client that went on after the failed check would get
        // a body and a request would be listed.
        server.Put("file.txt", "secret");
        const HttpResponse r = HttpsGet(Request(server.Base() + "/file.txt", domain));
        // The enum values are compared as ints, which QCOMPARE can print when they differ.
        QCOMPARE(int(r.outcome), int(HttpResponse::Outcome::CertificateRefused));
        QVERIFY(r.body.isEmpty());
        // The outcome alone would not tell when the refusal came. The empty list shows that no
        // request was received.
        QCOMPARE(server.Requests(), QStringList());
    }

    void answersOtherThanABody() {
        HttpsTestServer server;
        QString error;
        QVERIFY2(server.Start(m_certs.Pem("good"), m_certs.Key("good"), &error), qPrintable(error));
        // Nothing was put under this name, so the server answers 404. The outcome reports an HTTP
        // error and the status keeps the number.
        const HttpResponse missing = HttpsGet(Request(server.Base() + "/missing.txt"));
        QCOMPARE(int(missing.outcome), int(HttpResponse::Outcome::HttpError));
        QCOMPARE(missing.status, 404L);

        // An empty answer is asked for once more, a failed one is not.
        server.Put("empty.txt", "");
        const HttpResponse empty = HttpsGetText(Request(server.Base() + "/empty.txt"));
        QVERIFY(empty.Ok());
        QVERIFY(empty.body.isEmpty());
        server.Answer("broken.txt", 500);
        QCOMPARE(HttpsGetText(Request(server.Base() + "/broken.txt")).status, 500L);
        QStringList paths;
        // A line reads "GET /missing.txt user-agent=...", and its second blank-separated field is
        // the path. Blanks in a path are sent encoded, so they cannot split it.
        for (const QString& line : server.Requests()) paths << line.section(' ', 1, 1);
        // The list checks the repetition: the empty file appears twice, the 500 answer once.
        QCOMPARE(paths, (QStringList{"/missing.txt", "/empty.txt", "/empty.txt", "/broken.txt"}));

        // Plain http is never sent; neither is a body larger than allowed kept.
        QCOMPARE(int(HttpsGet(Request("http://127.0.0.1:1/x")).outcome), int(HttpResponse::Outcome::AddressRefused));
        server.Put("big.bin", QByteArray(5000, 'x'));
        HttpsRequest small = Request(server.Base() + "/big.bin");
        // The body has 5000 bytes against this limit of 1000, so the request must end as failed
        // although the server answered properly.
        small.maxBytes = 1000;
        QCOMPARE(int(HttpsGet(small).outcome), int(HttpResponse::Outcome::Failed));
    }

    // Runs a request on a second thread against a silent listener, waits until it is under way,
    // cancels it from here and expects it to return within five seconds.
    void cancelEndsARequestThatHangs() {
        // A listener that never answers the handshake: the request waits
        // until it is cancelled from this thread.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        // The port stays zero, which lets the system pick a free one. getsockname then writes the
        // chosen port back into this structure.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Once listening, the system completes incoming connections by itself although accept is
        // never called. The client therefore connects and then waits in the handshake.
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        RequestCancel cancel;
        std::promise<void> started;
        auto startedFuture = started.get_future();
        std::atomic<bool> told{false};
        HttpsRequest r = Request(QStringLiteral("https://127.0.0.1:%1/x").arg(ntohs(addr.sin_port)));
        r.progress = [&](std::int64_t, std::int64_t) {
            // Progress may be reported many times, but a promise can be fulfilled only once and
            // throws on a second attempt. The exchange lets just the first report through.
            if (!told.exchange(true)) started.set_value();
        };
        // The async policy forces a separate thread. A deferred call would not start until its
        // result was asked for, and there would be nothing to cancel.
        auto result = std::async(std::launch::async, [&] { return HttpsGet(r, &cancel); });
        // Waiting for the first progress report makes sure that the cancel meets a running request
        // and not one that has yet to begin.
        QVERIFY(startedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        cancel.Cancel();
        QVERIFY(result.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QCOMPARE(int(result.get().outcome), int(HttpResponse::Outcome::Cancelled));
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestHttpsClient)
#include "test_httpsclient.moc"
