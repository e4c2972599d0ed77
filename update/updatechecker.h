#pragma once
// The update check behind an "Updates" window: the application check, the
// library check and the release notes check, in this order, on a worker
// thread of the check's own, against the server of the settings. What it
// found is a value (UpdateCheckState) that goes out with StateChanged on the
// thread that owns the checker; the window draws it and -checkupdates prints
// it. Destroying the checker cancels a request that runs and joins the
// worker; nothing is reported after that.
//
// The downloads the window offers (the library image to a file or into the
// adapter) are ServerDownload jobs, on workers of their own as well.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "update/httpsclient.h"
#include "update/updatefiles.h"
#include "update/updatesettings.h"

struct UpdateCheckState {
    bool running = false;  // the worker has not finished yet
    CheckStatus appStatus = CheckStatus::None;
    QString appVersion;  // the server's; empty until known
    QString appDownloadUrl;
    CheckStatus libraryStatus = CheckStatus::None;
    LibraryFileFindings library;  // `offered` enables the library buttons
    QString releaseNotesBase;     // the server's base address once the notes are readable
    // What went wrong, for the log (empty when nothing did).
    QString appError;
    QString libraryError;

    bool AppDownloadEnabled() const { return !appDownloadUrl.isEmpty(); }
    bool ReleaseNotesEnabled() const { return !releaseNotesBase.isEmpty(); }
    // Something newer was found.
    bool SomethingNewer() const { return appStatus == CheckStatus::Newer || libraryStatus == CheckStatus::Newer; }
    // A check failed (rather than finding the server up to date or newer).
    bool AnyCheckFailed() const;
};
Q_DECLARE_METATYPE(UpdateCheckState)

// How a failed fetch of a version file is reported.
CheckStatus StatusOfFailedFetch(const HttpResponse& response);

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    UpdateChecker(UpdateServerSettings server, InstalledLibrary installed, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Resets the state and starts the check (once per checker).
    void CheckForUpdates();
    const UpdateCheckState& State() const { return m_state; }
    const InstalledLibrary& Installed() const { return m_installed; }
    const UpdateServerSettings& Server() const { return m_server; }
    // The program's own version, compared with the server's.
    void SetOwnVersion(const std::string& version) { m_ownVersion = version; }

signals:
    void StateChanged(const UpdateCheckState& state);
    // The three checks have run.
    void Finished(const UpdateCheckState& state);

private:
    void Run();
    // From the worker: hands a change over to the checker's thread.
    template <typename F>
    void Post(F change);

    UpdateServerSettings m_server;
    InstalledLibrary m_installed;
    std::string m_ownVersion;
    UpdateCheckState m_state;
    RequestCancel m_cancel;
    std::thread m_worker;
    bool m_started = false;
};

// One download of a file of the server (the library image, the release
// notes) on a worker thread: Progress while bytes arrive, then Finished once,
// on the thread that owns the job. Cancel (or destroying the job) ends it; a
// cancelled job reports nothing.
class ServerDownload : public QObject {
    Q_OBJECT
public:
    enum class EmptyBody { Accept, AskOnceMore };
    ServerDownload(QString url, TlsPolicy tls, EmptyBody empty = EmptyBody::Accept, QObject* parent = nullptr);
    ~ServerDownload() override;
    void Start();
    void Cancel();
    bool Running() const { return m_running; }

signals:
    void Progress(qint64 received, qint64 total);
    void Finished(const HttpResponse& response);

private:
    QString m_url;
    TlsPolicy m_tls;
    EmptyBody m_empty;
    RequestCancel m_cancel;
    std::thread m_worker;
    bool m_running = false;
    // The latest progress, and whether a report of it waits to be delivered:
    // a fast transfer does not flood the owner's thread.
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_total{0};
    std::atomic<bool> m_progressQueued{false};
};
Q_DECLARE_METATYPE(HttpResponse)
