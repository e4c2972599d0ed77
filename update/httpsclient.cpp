#include "update/httpsclient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

void GlobalInit() {
    // curl_global_init is not thread-safe; every request comes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHttps(std::string_view url) {
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

}  // namespace

void RequestCancel::Cancel() {
    m_cancelled = true;
    std::lock_guard lock(m_lock);
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void RequestCancel::Attach(void* multi) {
    std::lock_guard lock(m_lock);
    m_multi = multi;
}

void RequestCancel::Detach() {
    std::lock_guard lock(m_lock);
    m_multi = nullptr;
}

// One transfer on a multi handle of its own, so that a cancel can wake the
// wait at once rather than at curl's next progress call.
class HttpsTransfer {
public:
    HttpsTransfer(const HttpsRequest& request, RequestCancel* cancel)
        : m_request(request), m_cancel(cancel), m_check(request.tls) {}

    HttpResponse Run() {
        HttpResponse r;
        if (!IsHttps(m_request.url)) {
            r.outcome = HttpResponse::Outcome::AddressRefused;
            r.error = "not an https address: " + m_request.url;
            return r;
        }
        GlobalInit();
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
        if (!easy || !multi) {
            r.error = "the HTTPS client could not be set up";
            return r;
        }
        CURL* e = easy.get();
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const std::string userAgent(kUpdateUserAgent);
        CURLcode rc = ApplyTlsPolicy(e, m_check);
        const auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
        };
        set(CURLOPT_URL, m_request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 5L);
        set(CURLOPT_USERAGENT, userAgent.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT_MS, m_request.connectTimeoutMs);
        // A server that stops sending for a minute has gone away.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, 60L);
        set(CURLOPT_ERRORBUFFER, errorBuffer);
        set(CURLOPT_WRITEFUNCTION, &HttpsTransfer::Write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &HttpsTransfer::Progress);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
        if (rc != CURLE_OK) {
            r.error = std::string("the HTTPS client could not be set up: ") + curl_easy_strerror(rc);
            return r;
        }

        curl_multi_add_handle(multi.get(), e);
        if (m_cancel) m_cancel->Attach(multi.get());
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done) {
            if (m_cancel && m_cancel->Cancelled()) break;
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done || running == 0) {
                done = true;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        if (m_cancel) m_cancel->Detach();
        curl_multi_remove_handle(multi.get(), e);

        if (m_cancel && m_cancel->Cancelled()) {
            r.outcome = HttpResponse::Outcome::Cancelled;
            r.error = "cancelled";
            return r;
        }
        if (m_tooLarge) {
            r.error = "the answer is larger than " + std::to_string(m_request.maxBytes) + " bytes";
            return r;
        }
        if (result != CURLE_OK) {
            r.outcome = IsCertificateRefusal(result, m_check) ? HttpResponse::Outcome::CertificateRefused
                                                              : HttpResponse::Outcome::Failed;
            r.error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
            if (m_check.SubjectRefused())
                r.error = "the server certificate's subject \"" + m_check.RefusedSubject() + "\" does not contain \"" +
                          m_request.tls.requiredSubjectText + "\"";
            return r;
        }
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
        if (r.status < 200 || r.status > 299) {
            r.outcome = HttpResponse::Outcome::HttpError;
            r.error = "the server answered " + std::to_string(r.status);
            return r;
        }
        r.outcome = HttpResponse::Outcome::Ok;
        r.body = std::move(m_body);
        return r;
    }

private:
    static size_t Write(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<HttpsTransfer*>(self);
        const size_t n = size * count;
        if (static_cast<std::int64_t>(t->m_body.size()) + static_cast<std::int64_t>(n) > t->m_request.maxBytes) {
            t->m_tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->m_body.append(data, static_cast<qsizetype>(n));
        return n;
    }

    static int Progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<HttpsTransfer*>(self);
        if (t->m_cancel && t->m_cancel->Cancelled()) return 1;
        if (t->m_request.progress && (now != t->m_lastNow || total != t->m_lastTotal)) {
            t->m_lastNow = now;
            t->m_lastTotal = total;
            t->m_request.progress(now, total);
        }
        return 0;
    }

    const HttpsRequest& m_request;
    RequestCancel* m_cancel;
    TlsCheck m_check;
    QByteArray m_body;
    bool m_tooLarge = false;
    curl_off_t m_lastNow = -1;
    curl_off_t m_lastTotal = -1;
};

HttpResponse HttpsGet(const HttpsRequest& request, RequestCancel* cancel) {
    return HttpsTransfer(request, cancel).Run();
}

HttpResponse HttpsGetText(const HttpsRequest& request, RequestCancel* cancel) {
    HttpResponse r = HttpsGet(request, cancel);
    if (r.Ok() && r.body.isEmpty()) r = HttpsGet(request, cancel);
    return r;
}

std::string ServerAddress(std::string_view base, std::string_view path) {
    std::string url(base);
    url += '/';
    for (char c : path) {
        if (c == ' ')
            url += "%20";
        else
            url += c;
    }
    return url;
}
