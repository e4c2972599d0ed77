/*
 * Builds the server settings from the stored texts: trimmed, defaulted, then checked for https. A
 * bad address is not replaced by the default; it stays in the result with `problem` filled in, so
 * callers have to ask Usable() before fetching.
 */
#include "update/updatesettings.h"

#include <QUrl>

namespace {

QString ValueOr(const SettingsDictionary& settings, const char* key, const char* fallback) {
    const QString value = settings.value(QString::fromLatin1(key)).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

}  // namespace

TlsPolicy UpdateServerSettings::Tls() const {
    return TlsPolicy{trustedCertificates.toStdString(), certificateDomain.toStdString()};
}

// Has no default, so a blank value comes back empty.
QString TrustedCertificatesFile(const SettingsDictionary& settings) {
    return settings.value(QString::fromLatin1(SettingKey::TrustedCertificates)).trimmed();
}

UpdateServerSettings ReadUpdateServerSettings(const SettingsDictionary& settings) {
    UpdateServerSettings s;
    s.baseAddress = ValueOr(settings, SettingKey::UpdateServer, kDefaultUpdateServer);
    while (s.baseAddress.endsWith(QLatin1Char('/'))) s.baseAddress.chop(1);
    s.certificateDomain = ValueOr(settings, SettingKey::UpdateCertificateDomain, kDefaultUpdateCertificateDomain);
    s.trustedCertificates = TrustedCertificatesFile(settings);
    const QUrl url(s.baseAddress, QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        s.problem = QStringLiteral(
                        "The update server \"%1\" (setting UpdateServer) is not an https address; "
                        "updates are only fetched over HTTPS.")
                        .arg(s.baseAddress);
    return s;
}
