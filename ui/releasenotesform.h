#pragma once
// The "Release Notes" window: the maker's release notes, fetched from the
// server when the window opens (on a worker; the window shows "Please wait.
// Loading..." meanwhile and stays responsive), shown as formatted text.
// Closing the window cancels a fetch that still runs.
#include <QString>
#include <QWidget>

#include <memory>

#include "update/tlspolicy.h"

class QPushButton;
class QTextEdit;
class ServerDownload;
struct HttpResponse;

namespace TOVLensController {

class ReleaseNotes : public QWidget {
    Q_OBJECT
public:
    ReleaseNotes(const QString& baseAddress, const TlsPolicy& tls, QWidget* parent = nullptr);
    ~ReleaseNotes() override;

    QTextEdit* rtbNotes = nullptr;
    QPushButton* cmdOK = nullptr;

    // The fetch has ended (shown or failed).
    bool Loaded() const { return m_loaded; }

signals:
    void LoadFinished();

private:
    void DoMyInitializations(const QString& baseAddress, const TlsPolicy& tls);
    void Show(const HttpResponse& response);

    std::unique_ptr<ServerDownload> m_download;
    bool m_loaded = false;
};

}  // namespace TOVLensController
