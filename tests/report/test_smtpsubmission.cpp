// Mail submission against a real local server: the message arrives whole and
// encrypted, and every refusal (no STARTTLS, an untrusted certificate, a
// wrong password, a refused recipient) ends with words that say which, with
// nothing of the report sent in clear text.
#include <QDateTime>
#include <QJsonObject>
#include <QtTest>

#include "report/mailmessage.h"
#include "report/smtpsubmission.h"
#include "tests/support/localsmtp.h"

using namespace report;

namespace {

// The text holds what mail transport can spoil: letters and signs outside ASCII, a line with a
// lone dot, which in SMTP ends the message, and a line that begins with dots, one of which is lost
// if the sender does not double it. Lines end in CR LF because the body is compared byte for byte
// on arrival.
const QString kBody = QStringLiteral(
    "User Generated Report from TOV Lens Controller PC Application\r\n\r\nUser Comments:\r\n\r\n"
    "Schärfe läuft weg \u2013 \u221E\r\n.\r\n..leading dots and a lone dot line stay\r\n");

struct Submitted {
    SubmitResult result;
    QStringList log;
};

// Runs one submission and returns its result with the conversation log. The server must already be
// started, since its port goes into the request. With `trust` false the server's certificate file
// is left out of the settings, which is how the refused certificate is brought about.
Submitted Submit(const LocalSmtp& server, const QString& account, const QString& password,
                 const QString& recipient = QStringLiteral("support@tarvik.test"), bool trust = true) {
    SubmitRequest r;
    r.settings.server = QStringLiteral("127.0.0.1");
    r.settings.port = server.Port();
    r.settings.recipient = recipient;
    r.settings.account = account;
    if (trust) r.settings.trustedCertificates = server.CertificateFile();
    r.password = password;
    r.envelopeFrom = QStringLiteral("user@home.test");
    MailMessage m{QStringLiteral("Jürgen Müller"), r.envelopeFrom, recipient,
                  QStringLiteral("PC App - Lens Report - EF 24-105mm f/4L- Focus Cannot Be Controlled \u2013 ü"),
                  kBody};
    r.message = ComposeMessage(m, QDateTime::currentDateTime(), "test-1@tov-device-interface");
    Submitted s;
    // The callback appends to `s.log` by reference while SubmitMail runs, so `s` is declared
    // before the call and outlives it.
    s.result = SubmitMail(r, {}, [&s](const QString& line) { s.log.append(line); });
    return s;
}

// Nothing of the report (no login, no envelope, no message) went out
// before the connection was encrypted.
bool NothingInClear(const LocalSmtp& server) {
    // The server notes each command with its encryption state in front, as in "tls=1 DATA". A
    // "tls=0" line passes only for EHLO and STARTTLS, so a login or a MAIL command in clear
    // returns false. An empty list passes, so this alone does not prove that anything was sent.
    for (const QString& line : server.Commands())
        if (line.startsWith(QLatin1String("tls=0")) && !line.contains(QLatin1String(" EHLO")) &&
            !line.contains(QLatin1String(" STARTTLS")))
            return false;
    return true;
}

}  // namespace

class TestSmtpSubmission : public QObject {
    Q_OBJECT
private slots:
    void messageArrivesWhole_data();
    void messageArrivesWhole();
    void refusals_data();
    void refusals();
};

void TestSmtpSubmission::messageArrivesWhole_data() {
    QTest::addColumn<QString>("account");
    // A null account stands for a submission without login. The test still passes a password,
    // which must stay out of the log here too.
    QTest::newRow("no login") << QString();
    QTest::newRow("with login") << QStringLiteral("reports");
}

void TestSmtpSubmission::messageArrivesWhole() {
    QFETCH(QString, account);
    const QString password = QStringLiteral("pa55-w0rd-for-test");
    // The fields are: STARTTLS offered, account, password, recipients to refuse. Nothing is
    // refused in this test.
    const LocalSmtp server({true, account, password, {}});
    QVERIFY2(server.Started(), qPrintable(server.Error()));

    const Submitted s = Submit(server, account, password);
    QVERIFY2(s.result.Ok(), qPrintable(s.result.text));
    // The client's success and the server's record of the message are separate events in two
    // programs, so wait before parsing. Messages count from 1.
    QVERIFY(server.WaitForMessages(1, 10000));
    const QJsonObject m = server.ParsedMessage(1);
    QCOMPARE(m.value("subject").toString(),
             QStringLiteral("PC App - Lens Report - EF 24-105mm f/4L- Focus Cannot Be Controlled \u2013 ü"));
    QCOMPARE(m.value("from_name").toString(), QStringLiteral("Jürgen Müller"));
    QCOMPARE(m.value("from_address").toString(), QStringLiteral("user@home.test"));
    QCOMPARE(m.value("to").toString(), QStringLiteral("support@tarvik.test"));
    QCOMPARE(m.value("sent_by_app").toString(), QStringLiteral("true"));
    QCOMPARE(m.value("content_type").toString(), QStringLiteral("text/plain"));
    QCOMPARE(m.value("charset").toString(), QStringLiteral("utf-8"));
    QCOMPARE(m.value("body").toString(), kBody);
    QVERIFY(NothingInClear(server));
    // Exactly one DATA under encryption: the message was not sent twice.
    QVERIFY(server.Commands().filter(QStringLiteral("tls=1 DATA")).size() == 1);
    // The conversation log never holds the password, plain or encoded.
    const QString all = s.log.join('\n');
    QVERIFY(!all.contains(password));
    // This is the AUTH PLAIN form: NUL, account, NUL, password, in Base64. The NULs are joined as
    // single chars, because a "\0" string literal would count as empty and drop out.
    QVERIFY(
        !all.contains(QString::fromLatin1(QByteArray('\0' + account.toUtf8() + '\0' + password.toUtf8()).toBase64())));
    if (!account.isEmpty()) QVERIFY(all.contains(QStringLiteral("AUTH ...")));
}

void TestSmtpSubmission::refusals_data() {
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("recipient");
    // The SubmitError value as int; refusals() casts the result the same way before comparing.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    const QString ok = QStringLiteral("support@tarvik.test");
    const QString right = QStringLiteral("right-one");
    QTest::newRow("no STARTTLS") << false << true << right << ok << int(SubmitError::NoEncryption)
                                 << "does not offer an encrypted connection (STARTTLS)";
    QTest::newRow("certificate not trusted")
        << true << false << right << ok << int(SubmitError::CertificateRefused) << "could not be verified";
    // The quotation is left open on purpose: `words` is searched for within the text, so the
    // server may say anything after its code 535.
    QTest::newRow("wrong password") << true << true << QStringLiteral("wrong-one") << ok
                                    << int(SubmitError::LoginRefused)
                                    << "refused the login of the account \"reports\". The server answered: \"535";
    QTest::newRow("refused recipient") << true << true << right << QStringLiteral("nobody@tarvik.test")
                                       << int(SubmitError::RecipientRefused)
                                       << "refused the recipient nobody@tarvik.test. The server answered: \"550 5.1.1";
}

void TestSmtpSubmission::refusals() {
    QFETCH(bool, startTls);
    QFETCH(bool, trusted);
    QFETCH(QString, password);
    QFETCH(QString, recipient);
    QFETCH(int, error);
    QFETCH(QString, words);
    // The server is the same for each row but for STARTTLS. The password and the refused address
    // here must match the ones in refusals_data(), or the rows would fail for another reason than
    // the one they name.
    const LocalSmtp server(
        {startTls, QStringLiteral("reports"), QStringLiteral("right-one"), {QStringLiteral("nobody@tarvik.test")}});
    QVERIFY2(server.Started(), qPrintable(server.Error()));

    const Submitted s = Submit(server, QStringLiteral("reports"), password, recipient, trusted);
    QCOMPARE(int(s.result.error), error);
    QVERIFY2(s.result.text.contains(words), qPrintable(s.result.text));
    // Even the refused recipient, which gets furthest into the conversation, must leave no message
    // behind.
    QCOMPARE(server.Messages(), 0);
    QVERIFY2(NothingInClear(server), qPrintable(server.Commands().join('\n')));
    QVERIFY(!s.log.join('\n').contains(password));
}

QTEST_GUILESS_MAIN(TestSmtpSubmission)
#include "test_smtpsubmission.moc"
