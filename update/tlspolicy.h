#pragma once
// How every TLS connection of the program is trusted: the HTTPS requests of
// the update checker, the release notes and the downloads, and the mail
// submission. One place, so that no caller can end up with a weaker check.
//
// The rules: TLS 1.2 or newer; the system's certificate store, plus the CA
// certificates of an optional PEM file (a company's own mirror or mail
// server); the standard validation (chain, dates, host name); and, where a
// required subject text is given, the server certificate's subject must
// contain it. The subject rule runs inside the handshake's own verification,
// so a refused server never receives a request. Verification is never
// switched off.
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>

struct TlsPolicy {
    // Further CA certificates (PEM); empty: the system's store alone.
    std::string trustedCertificatesFile;
    // Text the server certificate's subject must contain (compared without
    // regard to case, as domain names are); empty: no such rule.
    std::string requiredSubjectText;
};

// Lives as long as the transfer of the handle it was applied to, and tells
// afterwards why a handshake was refused.
class TlsCheck {
public:
    explicit TlsCheck(TlsPolicy policy) : m_policy(std::move(policy)) {}
    TlsCheck(const TlsCheck&) = delete;
    TlsCheck& operator=(const TlsCheck&) = delete;

    const TlsPolicy& Policy() const { return m_policy; }
    // The subject rule refused the server's certificate.
    bool SubjectRefused() const { return m_subjectRefused; }
    // The extra CA file could not be read (the handshake was not attempted).
    bool CertificateFileUnreadable() const { return m_fileUnreadable; }
    // The subject of the certificate that was refused, for the log.
    std::string RefusedSubject() const;

    // Called from inside the handshake (curl's thread for the transfer).
    void NoteSubjectRefused(const std::string& subject);
    void NoteFileUnreadable() { m_fileUnreadable = true; }

private:
    TlsPolicy m_policy;
    std::atomic<bool> m_subjectRefused{false};
    std::atomic<bool> m_fileUnreadable{false};
    mutable std::mutex m_subjectLock;
    std::string m_refusedSubject;
};

// Sets the rules on an easy handle; `check` must outlive its transfers.
// CURLE_OK, or the error of the option curl refused.
CURLcode ApplyTlsPolicy(CURL* curl, TlsCheck& check);

// True when curl's result means the server was not trusted (its certificate
// or the CA file), as opposed to no connection or a failed transfer.
bool IsCertificateRefusal(CURLcode code, const TlsCheck& check);

// Whether `subject` (a certificate subject in any printed form) contains
// `required`, without regard to case; an empty requirement always holds.
bool SubjectContains(const std::string& subject, const std::string& required);
