#pragma once
// Where the maker's web server is and how it is trusted, from the
// [Settings] group of the settings store.
#include <QString>

#include "app/appsettings.h"
#include "update/tlspolicy.h"

namespace SettingKey {
// The server's base address: https, no trailing "/".
inline constexpr const char* UpdateServer = "UpdateServer";
// Text the server certificate's subject must contain.
inline constexpr const char* UpdateCertificateDomain = "UpdateCertificateDomain";
// Optional PEM file of further CA certificates, used beside the system's
// store by every TLS connection (web server and mail server alike).
inline constexpr const char* TrustedCertificates = "TrustedCertificates";
}  // namespace SettingKey

inline constexpr const char* kDefaultUpdateServer = "https://www.tarvikengineering.example";
inline constexpr const char* kDefaultUpdateCertificateDomain = "tarvikengineering.example";

struct UpdateServerSettings {
    QString baseAddress;  // without a trailing "/"
    QString certificateDomain;
    QString trustedCertificates;
    // Why the base address cannot be used (not https); empty when it can.
    QString problem;

    bool Usable() const { return problem.isEmpty(); }
    // The rules every request to the server is made with.
    TlsPolicy Tls() const;
};

// Unset or blank keys take their defaults; a trailing "/" of the address is
// dropped. An address that is not https is refused, never fetched in clear.
UpdateServerSettings ReadUpdateServerSettings(const SettingsDictionary& settings);
// The "TrustedCertificates" value alone (the mail submission uses it too);
// empty when unset.
QString TrustedCertificatesFile(const SettingsDictionary& settings);
