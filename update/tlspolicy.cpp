#include "update/tlspolicy.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace {

// Where the handshake's verify callback finds the check of its transfer.
int CheckIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string SubjectOf(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    if (!name) return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 && data ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// OpenSSL's verdict comes first: a certificate it refused stays refused.
// On the server's own certificate (depth 0) the subject rule is added.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    if (!preverifyOk) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) return 0;
    auto* check = static_cast<TlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()));
    if (!check) return 0;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!cert) return 0;
    const std::string subject = SubjectOf(cert);
    if (SubjectContains(subject, check->Policy().requiredSubjectText)) return 1;
    check->NoteSubjectRefused(subject);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Adds every certificate of a PEM file to the store curl has already
// filled from the system's CA bundle.
bool AddCertificates(X509_STORE* store, const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!infos) return false;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (!info->x509) continue;
        // A certificate already in the store (the same CA twice) is no fault.
        X509_STORE_add_cert(store, info->x509);
        ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return added > 0;
}

CURLcode SslContextFunction(CURL*, void* sslCtx, void* userData) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    auto* check = static_cast<TlsCheck*>(userData);
    if (!check->Policy().trustedCertificatesFile.empty() &&
        !AddCertificates(SSL_CTX_get_cert_store(ctx), check->Policy().trustedCertificatesFile)) {
        check->NoteFileUnreadable();
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_ex_data(ctx, CheckIndex(), check);
    // SSL_VERIFY_PEER as curl set it, with the subject rule on top.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
    return CURLE_OK;
}

}  // namespace

std::string TlsCheck::RefusedSubject() const {
    std::lock_guard lock(m_subjectLock);
    return m_refusedSubject;
}

void TlsCheck::NoteSubjectRefused(const std::string& subject) {
    {
        std::lock_guard lock(m_subjectLock);
        m_refusedSubject = subject;
    }
    m_subjectRefused = true;
}

bool SubjectContains(const std::string& subject, const std::string& required) {
    if (required.empty()) return true;
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(subject).find(lower(required)) != std::string::npos;
}

CURLcode ApplyTlsPolicy(CURL* curl, TlsCheck& check) {
    const auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(curl, option, value); };
    for (CURLcode rc : {set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
                        set(CURLOPT_SSL_VERIFYPEER, 1L), set(CURLOPT_SSL_VERIFYHOST, 2L),
                        // The callback changes the store of the handshake's own
                        // context; a cached store shared between transfers
                        // would carry one transfer's extra CAs into another.
                        set(CURLOPT_CA_CACHE_TIMEOUT, 0L), set(CURLOPT_SSL_CTX_FUNCTION, &SslContextFunction),
                        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&check))}) {
        if (rc != CURLE_OK) return rc;
    }
    return CURLE_OK;
}

bool IsCertificateRefusal(CURLcode code, const TlsCheck& check) {
    if (check.SubjectRefused() || check.CertificateFileUnreadable()) return true;
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}
