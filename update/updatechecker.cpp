/*
 * Runs the update check and single downloads on worker threads and reports through Qt signals.
 * UpdateChecker's worker fetches the application file, the library file and the release notes one
 * after another and queues its findings as changes to m_state on the object's own thread, where
 * they are also signalled; the worker itself does not touch m_state. ServerDownload hands over one
 * address's progress and answer in the same way. Both end their request through m_cancel and join
 * the worker when destroyed.
 */
#include "update/updatechecker.h"

#include "update/versionrules.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Registered at start-up so that queued signal connections can copy these types between threads.
const int kStateType = qRegisterMetaType<UpdateCheckState>();
const int kResponseType = qRegisterMetaType<HttpResponse>();

}  // namespace

bool UpdateCheckState::AnyCheckFailed() const {
    const auto failed = [](CheckStatus s) {
        // The states None and Contacting do not count as failures; a status not named here does.
        return s != CheckStatus::UpToDate && s != CheckStatus::Newer && s != CheckStatus::None &&
               s != CheckStatus::Contacting;
    };
    return failed(appStatus) || failed(libraryStatus);
}

CheckStatus StatusOfFailedFetch(const HttpResponse& response) {
    switch (response.outcome) {
        case HttpResponse::Outcome::HttpError:
            // A missing file (404) is told apart from, say, a 500, which counts as Failed.
            return response.status == 404 ? CheckStatus::NotReachable : CheckStatus::Failed;
        case HttpResponse::Outcome::CertificateRefused:
            return CheckStatus::NotTrusted;
        case HttpResponse::Outcome::AddressRefused:
            return CheckStatus::ServerRefused;
        case HttpResponse::Outcome::Ok:
        case HttpResponse::Outcome::Failed:
        case HttpResponse::Outcome::Cancelled:
            break;
    }
    return CheckStatus::Failed;
}

UpdateChecker::UpdateChecker(UpdateServerSettings server, InstalledLibrary installed, QObject* parent)
    : QObject(parent),
      m_server(std::move(server)),
      m_installed(std::move(installed)),
      m_ownVersion(GetApplicationVersion()) {}

UpdateChecker::~UpdateChecker() {
    // The request in flight ends at once; the worker's last hand-overs are
    // dropped with this object's posted events.
    m_cancel.Cancel();
    // Joining after the cancel keeps the wait short, and destroying a thread that is still
    // joinable would end the program.
    if (m_worker.joinable()) m_worker.join();
}

template <typename F>
void UpdateChecker::Post(F change) {
    // The change is held by copy and must own what it uses, since it runs after the worker has
    // moved on and its locals may be gone. Queued calls run in the order posted.
    QMetaObject::invokeMethod(
        this,
        [this, change] {
            change(m_state);
            emit StateChanged(m_state);
        },
        Qt::QueuedConnection);
}

void UpdateChecker::CheckForUpdates() {
    // Later calls do nothing: assigning over the joinable m_worker would end the program.
    if (m_started) return;
    m_started = true;
    m_state = UpdateCheckState{};
    m_state.running = true;
    m_state.appStatus = CheckStatus::Contacting;
    m_state.libraryStatus = CheckStatus::Contacting;
    emit StateChanged(m_state);
    m_worker = std::thread([this] { Run(); });
}

namespace {

// One version file's answer: a failed fetch or an empty body gives its status
// and reason, a body is read by `read`. False when the check was cancelled,
// which leaves the findings alone.
template <typename Findings, typename Read>
bool ReadVersionFile(const HttpResponse& r, const char* emptyReason, Findings& f, QString& error, Read read) {
    if (r.outcome == HttpResponse::Outcome::Cancelled) return false;
    if (!r.Ok()) {
        f.status = StatusOfFailedFetch(r);
        error = Q(r.error);
    } else if (r.body.isEmpty()) {
        f.status = CheckStatus::NotReachable;
        error = QString::fromLatin1(emptyReason);
    } else {
        // The findings from `read` bring their own status. On the failure paths above, f keeps its
        // initial values apart from the status.
        f = read(QString::fromUtf8(r.body));
    }
    return true;
}

}  // namespace

void UpdateChecker::Run() {
    const std::string base = m_server.baseAddress.toStdString();
    const TlsPolicy tls = m_server.Tls();
    const auto fetch = [&](std::string_view path) {
        HttpsRequest request;
        request.url = ServerAddress(base, path);
        request.tls = tls;
        return HttpsGetText(request, &m_cancel);
    };
    // Queued behind the changes already posted, so Finished carries the complete state.
    const auto finish = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_state.running = false;
                emit StateChanged(m_state);
                emit Finished(m_state);
            },
            Qt::QueuedConnection);
    };
    if (!m_server.Usable()) {
        const QString why = m_server.problem;
        Post([why](UpdateCheckState& s) {
            s.appStatus = s.libraryStatus = CheckStatus::ServerRefused;
            s.appError = s.libraryError = why;
        });
        finish();
        return;
    }

    // The application.
    {
        AppFileFindings f;
        QString error;
        // A failed fetch is reported and the library is still asked for; a cancel ends the worker
        // without Finished.
        if (!ReadVersionFile(fetch(kAppVersionsPath), "the application file is empty", f, error,
                             [&](const QString& text) { return ReadApplicationFile(text, m_ownVersion); }))
            return;
        Post([f, error](UpdateCheckState& s) {
            s.appStatus = f.status;
            s.appDownloadUrl = f.downloadUrl;
            s.appVersion = f.version;
            s.appError = error;
        });
    }

    // The library.
    {
        LibraryFileFindings f;
        QString error;
        if (!ReadVersionFile(fetch(kLibraryVersionsPath), "the library file is empty", f, error,
                             [&](const QString& text) { return ReadLibraryFile(text, m_installed); }))
            return;
        Post([f, error](UpdateCheckState& s) {
            s.libraryStatus = f.status;
            s.library = f;
            s.libraryError = error;
        });
    }

    // The release notes: readable or not, nothing is said about it.
    {
        const HttpResponse r = fetch(kReleaseNotesPath);
        if (r.outcome == HttpResponse::Outcome::Cancelled) return;
        // The base is set only when there are notes to read; a failure leaves it as it was.
        if (r.Ok() && !r.body.isEmpty()) {
            const QString notesBase = m_server.baseAddress;
            Post([notesBase](UpdateCheckState& s) { s.releaseNotesBase = notesBase; });
        }
    }
    finish();
}

ServerDownload::ServerDownload(QString url, TlsPolicy tls, EmptyBody empty, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_tls(std::move(tls)), m_empty(empty) {}

ServerDownload::~ServerDownload() {
    m_cancel.Cancel();
    if (m_worker.joinable()) m_worker.join();
}

void ServerDownload::Cancel() {
    // m_cancel stops the worker, while clearing m_running drops a Progress or Finished already
    // queued.
    m_cancel.Cancel();
    m_running = false;
}

void ServerDownload::Start() {
    // The worker stays joinable until the destructor, so an object makes one download; after
    // Cancel it starts none.
    if (m_worker.joinable() || m_cancel.Cancelled()) return;
    m_running = true;
    m_worker = std::thread([this] {
        HttpsRequest request;
        request.url = m_url.toStdString();
        request.tls = m_tls;
        request.progress = [this](std::int64_t received, std::int64_t total) {
            m_received = received;
            m_total = total;
            // While a hand-over is waiting, newer counts just replace the older ones: three blocks
            // arriving before the event loop runs give one Progress with the latest numbers.
            if (m_progressQueued.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the counts are read, so bytes arriving from here on queue
                    // another hand-over.
                    m_progressQueued = false;
                    if (m_running) emit Progress(m_received, m_total);
                },
                Qt::QueuedConnection);
        };
        HttpResponse r =
            m_empty == EmptyBody::AskOnceMore ? HttpsGetText(request, &m_cancel) : HttpsGet(request, &m_cancel);
        if (r.outcome == HttpResponse::Outcome::Cancelled) return;
        QMetaObject::invokeMethod(
            this,
            [this, r] {
                if (!m_running) return;
                m_running = false;
                emit Finished(r);
            },
            Qt::QueuedConnection);
    });
}
