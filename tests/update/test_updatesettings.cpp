// The server settings as the store hands them over: defaults for unset keys,
// the address's trailing "/" dropped, anything but https refused.
#include <QtTest>

#include "update/updatesettings.h"

class TestUpdateSettings : public QObject {
    Q_OBJECT
private slots:
    void serverAddress_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("usable");
        // A null string marks the key as absent: serverAddress() then leaves it out of the
        // dictionary. The "blank" row does store its two spaces and must reach the same default.
        QTest::newRow("unset") << QString() << kDefaultUpdateServer << true;
        QTest::newRow("blank") << "  " << kDefaultUpdateServer << true;
        QTest::newRow("trailing slash") << "https://mirror.example.com/tov/"
                                        << "https://mirror.example.com/tov" << true;
        // The scheme is matched without regard to case, but the address keeps the spelling it was
        // stored with.
        QTest::newRow("upper-case scheme") << "HTTPS://mirror.example.com"
                                           << "HTTPS://mirror.example.com" << true;
        // A refused address stays in `baseAddress` and is not replaced by the default server; only
        // Usable() turns false.
        QTest::newRow("plain http") << "http://mirror.example.com"
                                    << "http://mirror.example.com" << false;
        QTest::newRow("no scheme") << "mirror.example.com"
                                   << "mirror.example.com" << false;
        // Both slashes at the end are dropped, which leaves "https:" and no host.
        QTest::newRow("no host") << "https://"
                                 << "https:" << false;
    }
    void serverAddress() {
        QFETCH(QString, stored);
        QFETCH(QString, base);
        QFETCH(bool, usable);
        SettingsDictionary d;
        if (!stored.isNull()) d.insert(SettingKey::UpdateServer, stored);
        const UpdateServerSettings s = ReadUpdateServerSettings(d);
        QCOMPARE(s.baseAddress, base);
        QCOMPARE(s.Usable(), usable);
        // The problem text has to name the setting, so that the user can tell which one to
        // correct.
        if (!usable) QVERIFY(s.problem.contains("UpdateServer"));
    }

    // Starts with an empty dictionary for the defaults, then fills the same one. The blanks around
    // the certificate path must be gone both in the TLS policy and from TrustedCertificatesFile().
    void trustSettings() {
        SettingsDictionary d;
        QCOMPARE(ReadUpdateServerSettings(d).Tls().requiredSubjectText, std::string(kDefaultUpdateCertificateDomain));
        QVERIFY(ReadUpdateServerSettings(d).Tls().trustedCertificatesFile.empty());
        d.insert(SettingKey::UpdateCertificateDomain, "mirror.example.com");
        d.insert(SettingKey::TrustedCertificates, " /etc/company/ca.pem ");
        const TlsPolicy tls = ReadUpdateServerSettings(d).Tls();
        QCOMPARE(tls.requiredSubjectText, std::string("mirror.example.com"));
        QCOMPARE(tls.trustedCertificatesFile, std::string("/etc/company/ca.pem"));
        QCOMPARE(TrustedCertificatesFile(d), QString("/etc/company/ca.pem"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateSettings)
#include "test_updatesettings.moc"
