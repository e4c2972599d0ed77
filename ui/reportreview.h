#pragma once
// The review of a report before it is sent: the whole message body,
// read-only, in Inconsolata when the installed font file can be loaded (a
// monospace face otherwise), with "Send" and "Close".
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace TOVLensController {

// Moves a window to the middle of its screen's free area.
void CentreOnScreen(QWidget* window);

// The installed Inconsolata font file; empty when none is found.
QString InconsolataFontFile();

class ReportReview : public QWidget {
    Q_OBJECT
public:
    // `fontFile`: the font to show the text in; a file that does not load
    // gives the monospace fallback.
    explicit ReportReview(const QString& body, QWidget* parent = nullptr,
                          const QString& fontFile = InconsolataFontFile());
    ~ReportReview() override;

    QPlainTextEdit* txtReport = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdClose = nullptr;

    // Whether the text shows in the loaded Inconsolata.
    bool UsesInconsolata() const { return m_fontId >= 0; }

signals:
    // "Send": the review has closed itself; the report window sends.
    void SendRequested();

private:
    void cmdSend_Click();
    void cmdClose_Click();

    int m_fontId = -1;
};

}  // namespace TOVLensController
