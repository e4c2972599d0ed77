#pragma once
// The program's one HTTPS client (libcurl): the update checker's version
// files, the release notes and the library downloads all go through HttpsGet.
// A request blocks the thread it runs on, so it runs on a worker; another
// thread ends it at once through its RequestCancel.
#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "update/tlspolicy.h"

// Sent with every request to the maker's server.
inline constexpr std::string_view kUpdateUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.2; .NET CLR 1.0.3705;)";

struct HttpResponse {
    enum class Outcome {
        Ok,                  // a 2xx answer; `body` holds it
        HttpError,           // the server answered with another status (`status`)
        CertificateRefused,  // the server was not trusted; nothing was requested
        Failed,              // no connection, a broken transfer, a body too large
        Cancelled,           // RequestCancel
        AddressRefused,      // not an https address; nothing was sent
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;  // HTTP status when the server answered
    QByteArray body;
    std::string error;  // what went wrong, for the log

    bool Ok() const { return outcome == Outcome::Ok; }
};

// Ends a request from another thread. One token serves one request at a
// time; a cancel before the request starts ends it before it connects.
class RequestCancel {
public:
    void Cancel();
    bool Cancelled() const { return m_cancelled; }

private:
    friend class HttpsTransfer;
    void Attach(void* multi);
    void Detach();

    std::atomic<bool> m_cancelled{false};
    std::mutex m_lock;
    void* m_multi = nullptr;  // CURLM* while a request runs
};

struct HttpsRequest {
    std::string url;
    TlsPolicy tls;
    // Bodies above this fail (a library image is a few kilobytes).
    std::int64_t maxBytes = 32 * 1024 * 1024;
    long connectTimeoutMs = 20000;
    // Called on the request's thread as bytes arrive: received and expected
    // (0 when the server did not say).
    std::function<void(std::int64_t, std::int64_t)> progress;
};

HttpResponse HttpsGet(const HttpsRequest& request, RequestCancel* cancel = nullptr);

// A request whose empty answer is asked for once more (at most two
// requests); a failed one is not repeated.
HttpResponse HttpsGetText(const HttpsRequest& request, RequestCancel* cancel = nullptr);

// `base` + "/" + `path`, the blanks of the path percent-encoded.
std::string ServerAddress(std::string_view base, std::string_view path);
