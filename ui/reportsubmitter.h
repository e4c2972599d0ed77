#pragma once
// The report window: the user picks the report's type, names the lens and a
// summary, writes comments and checks who it is from; "Review" shows the
// message, "Send" mails it (off this thread, with progress), and "Save..."
// writes it to a file for a computer without mail access.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/appsettings.h"
#include "report/reportbody.h"
#include "report/smtpsubmission.h"
#include "ui/reportreview.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace report {
class ReportSender;
class MailPasswordStore;
}  // namespace report

namespace TOVLensController {

// What the window needs from the program around it.
class ReportHost {
public:
    virtual ~ReportHost() = default;
    virtual QString AppVersion() = 0;
    virtual report::DeviceTexts DeviceTexts() = 0;
    // The lens data section as it goes into the body; reads the lens from
    // the adapter when one is connected, an operation on the adapter's
    // runner: `done` hears the section on this thread once it is read (at
    // once without a lens; not at all when the run ends first).
    virtual void GatherLensData(std::function<void(const QString& section)> done) = 0;
    virtual QString SystemInformation() = 0;
    // The lens list's lines; none when it cannot be read.
    virtual QStringList LensListLines() = 0;
    virtual SettingsDictionary Settings() = 0;
    virtual void ChangeSetting(const QString& key, const QString& value) = 0;
    virtual void Log(const QString& line, int level) = 0;
};

class ReportSubmitter : public QWidget {
    Q_OBJECT
public:
    // A window for a report of `reportType` about `lensName` (selected in the
    // list when the list holds it).
    ReportSubmitter(std::unique_ptr<ReportHost> host, int reportType, const QString& lensName,
                    QWidget* parent = nullptr);
    ~ReportSubmitter() override;

    // The lens name and the summary: the highlighted part of the box's text
    // when some is highlighted, the whole text otherwise.
    QString GetSelectedLens() const;
    QString GetLensProblem() const;
    QString Subject() const;
    // The body with what the window holds now and the lens data last read
    // (Review, Send and Save read the lens first when lens data is included).
    QString CreateBodyText();
    // The lens is being read for the report.
    bool ReadingLensData() const { return m_readingLensData; }
    ReportReview* Review() const { return m_reportReviewer; }
    // Writes the report (recipient, subject, body with the lens data last
    // read) as UTF-8 text.
    bool SaveTo(const QString& path, QString* error);

    QComboBox* cmbReportType = nullptr;
    QCheckBox* chkSubmitLensInfo = nullptr;
    QComboBox* cmbLensName = nullptr;
    QComboBox* cmbSummary = nullptr;
    QPlainTextEdit* txtComments = nullptr;
    QLineEdit* txtSenderName = nullptr;
    QLineEdit* txtSenderEmail = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* prgSend = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdReview = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;

signals:
    // A submission has ended (for tests and the log).
    void SendFinished(bool ok, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DoMyInitializations(int reportType, const QString& lensName);
    void SelectReportType(int index);
    void chkSubmitLensInfo_CheckedChanged();
    void cmbReportType_SelectedIndexChanged(int index);
    void cmbLensOrSummary_SelectedIndexChanged();
    void cmdSend_Click();
    void cmdReview_Click();
    void cmdSave_Click();
    void cmdCancel_Click();
    void SubmitWithPassword(const QString& password);
    void AskForPassword(const QString& problem);
    void SendingEnded(const report::SubmitResult& result);
    void SetSending(bool sending);
    // `use` gets the body once the lens data it includes has been read (at
    // once without lens data); the buttons wait meanwhile.
    void WithBody(std::function<void(const QString& body)> use);
    void RememberSender();

    std::unique_ptr<ReportHost> m_host;
    bool m_checkValue = false;
    bool m_disableCheck = false;
    QPointer<ReportReview> m_reportReviewer;
    report::ReportSender* m_sender = nullptr;
    report::MailPasswordStore* m_passwords = nullptr;
    // The report being sent, fixed when Send was pressed.
    QString m_pendingSubject;
    QString m_pendingBody;
    bool m_sending = false;
    // The lens data section as last read, and whether a read runs.
    QString m_lensData;
    bool m_readingLensData = false;
};

}  // namespace TOVLensController
