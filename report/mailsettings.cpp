/*
 * Turns the settings dictionary into a complete MailSettings, putting defaults where a value is
 * missing or unusable.
 */
#include "report/mailsettings.h"

#include "update/updatesettings.h"

namespace report {

namespace {
QString Value(const SettingsDictionary& s, const char* k, const char* fallback) {
    // Trimmed before the test, so a value of blanks alone also gives the fallback.
    const QString v = GetStringForKey(&s, QString::fromLatin1(k)).trimmed();
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}
}  // namespace

MailSettings MailSettingsFrom(const SettingsDictionary& s) {
    MailSettings m;
    m.server = Value(s, key::SupportMailServer, kDefaultMailServer);
    const std::optional<int> port = GetIntForKey(&s, QString::fromLatin1(key::SupportMailPort));
    // 1 to 65535 is taken as it is; 0, 70000 or no number gives 587.
    m.port = port && *port > 0 && *port < 65536 ? *port : kDefaultMailPort;
    m.recipient = Value(s, key::SupportAddress, kDefaultSupportAddress);
    m.account = Value(s, key::SupportMailAccount, "");
    m.defaultSender = Value(s, key::SupportSender, kDefaultSender);
    m.trustedCertificates = TrustedCertificatesFile(s);
    return m;
}

}  // namespace report
