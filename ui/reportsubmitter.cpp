/*
 * Collects a report from the user, then sends it by mail, shows it for review or saves it to a
 * file. All three ways pass through WithBody, which first has the host read the lens data if that
 * is wanted. A send goes on to the password, from the store or a dialog, then to the sender
 * object, and ends in SendingEnded. m_sending marks the stretch from the password on and locks the
 * input; m_disableCheck keeps changes made by the code from counting as the user's choice.
 */
#include "ui/reportsubmitter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QUuid>
#include <QVBoxLayout>

#include "report/mailmessage.h"
#include "report/mailpassword.h"
#include "report/mailsettings.h"
#include "report/reportsender.h"
#include "report/sender.h"
#include "ui/reportreview.h"

namespace TOVLensController {

namespace {

const QString kCaption = QStringLiteral("Report Submitter");
const QString kSent = QStringLiteral("The report was successfully sent to Tarvik Engineering, Inc.");
const QString kProblem = QStringLiteral("There was a problem sending the report to Tarvik Engineering, Inc.");

// Text the user has marked in the box wins over the whole entry: with "50 mm" marked in "Prime 50
// mm T2", the result is "50 mm". A box that is not editable has no line edit and gives its current
// text.
QString SelectedOrWhole(const QComboBox* box) {
    const QLineEdit* edit = box->lineEdit();
    if (edit && edit->hasSelectedText()) return edit->selectedText();
    return box->currentText();
}

// A message box that does not block the window and goes away by itself.
void ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // open() returns at once, so the caller goes on while the box is up; the box therefore lives
    // on the heap and deletes itself when closed.
    auto* box = new QMessageBox(icon, kCaption, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ReportMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

// Takes ownership of the host, which must not be null: DoMyInitializations already uses it. The
// signals are connected before that call, so m_disableCheck has to hold their handlers back while
// it fills the boxes.
ReportSubmitter::ReportSubmitter(std::unique_ptr<ReportHost> host, int reportType, const QString& lensName,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_host(std::move(host)) {
    setObjectName(QStringLiteral("ReportSubmitter"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Email A Report To Tarvik Engineering"));

    cmbReportType = new QComboBox(this);
    cmbReportType->setObjectName(QStringLiteral("cmbReportType"));
    cmbReportType->addItems(report::ReportTypeTexts());
    cmbReportType->setToolTip(QStringLiteral("Select the report type here."));
    chkSubmitLensInfo = new QCheckBox(QStringLiteral("Submit Lens Info"), this);
    chkSubmitLensInfo->setObjectName(QStringLiteral("chkSubmitLensInfo"));
    chkSubmitLensInfo->setToolTip(
        QStringLiteral("Check this box to include the lens information below and any specific lens data. The lens "
                       "will be briefly queried and the focus will move back and forth."));
    cmbLensName = new QComboBox(this);
    cmbLensName->setObjectName(QStringLiteral("cmbLensName"));
    cmbLensName->setEditable(true);
    cmbLensName->setInsertPolicy(QComboBox::NoInsert);
    cmbLensName->setToolTip(
        QStringLiteral("Enter the lens name here. This information is not sent unless the 'Submit Lens Info' box is "
                       "also checked."));
    cmbSummary = new QComboBox(this);
    cmbSummary->setObjectName(QStringLiteral("cmbSummary"));
    cmbSummary->setEditable(true);
    cmbSummary->setInsertPolicy(QComboBox::NoInsert);
    cmbSummary->setToolTip(
        QStringLiteral("Enter a brief summary of any lens problem here. This information is not sent unless the "
                       "'Submit Lens Info' box is also checked."));
    txtSenderName = new QLineEdit(this);
    txtSenderName->setObjectName(QStringLiteral("txtSenderName"));
    txtSenderName->setToolTip(QStringLiteral("Your name, as the report shows who it is from."));
    txtSenderEmail = new QLineEdit(this);
    txtSenderEmail->setObjectName(QStringLiteral("txtSenderEmail"));
    txtSenderEmail->setToolTip(QStringLiteral("The e-mail address Tarvik Engineering can answer you at."));
    txtComments = new QPlainTextEdit(this);
    txtComments->setObjectName(QStringLiteral("txtComments"));
    txtComments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtComments->setToolTip(
        QStringLiteral("Use this section to enter any comments or details that you wish to include."));
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prgSend = new QProgressBar(this);
    prgSend->setObjectName(QStringLiteral("prgSend"));
    prgSend->setVisible(false);
    cmdSend = new QPushButton(QStringLiteral("Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setToolTip(
        QStringLiteral("Press to email this report to Tarvik Engineering. Press Review to see what "
                       "information will be sent."));
    cmdReview = new QPushButton(QStringLiteral("Review"), this);
    cmdReview->setObjectName(QStringLiteral("cmdReview"));
    cmdReview->setToolTip(QStringLiteral("Press to see the information that will be sent to Tarvik Engineering."));
    cmdSave = new QPushButton(QStringLiteral("Save..."), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setToolTip(
        QStringLiteral("Press to save this report to a file, to send it from a computer that can reach the mail."));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setToolTip(QStringLiteral("Exit without submitting the report."));

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Report Type"), this), row, 0);
    grid->addWidget(cmbReportType, row, 1);
    grid->addWidget(chkSubmitLensInfo, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Please Type or Select the Lens Name"), this), row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Lens Name"), this), row, 0);
    grid->addWidget(cmbLensName, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Please Type or Select a Brief Summary"), this), row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Summary"), this), row, 0);
    grid->addWidget(cmbSummary, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Your Name"), this), row, 0);
    grid->addWidget(txtSenderName, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Your Email"), this), row, 0);
    grid->addWidget(txtSenderEmail, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdSave);
    buttons->addStretch(1);
    buttons->addWidget(cmdReview);
    buttons->addWidget(cmdSend);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Additional Comments"), this));
    layout->addWidget(txtComments, 1);
    layout->addWidget(lblStatus);
    layout->addWidget(prgSend);
    layout->addLayout(buttons);

    m_sender = new report::ReportSender(this);
    m_sender->SetLog([this](const QString& line) {
        // The sender's worker thread: the log takes lines from any thread.
        m_host->Log(QStringLiteral("Report mail: ") + line, 3);
    });
    m_passwords = new report::MailPasswordStore(this);
    connect(m_sender, &report::ReportSender::Progress, this, [this](qint64 sent, qint64 total) {
        // The maximum goes first, as a progress bar ignores a value beyond its range. It is at
        // least 1, because a range of 0 to 0 would show the busy state: a total of 0 gives 0 of 1.
        prgSend->setMaximum(int(std::max<qint64>(total, 1)));
        prgSend->setValue(int(std::min(sent, total)));
    });
    connect(m_sender, &report::ReportSender::Finished, this, &ReportSubmitter::SendingEnded);
    connect(m_passwords, &report::MailPasswordStore::Fetched, this,
            [this](bool found, const QString& password, const QString& problem) {
                // An answer that comes when no send is under way is dropped; it must not start
                // one.
                if (!m_sending) return;
                if (found)
                    SubmitWithPassword(password);
                else
                    AskForPassword(problem);
            });

    connect(chkSubmitLensInfo, &QCheckBox::toggled, this, &ReportSubmitter::chkSubmitLensInfo_CheckedChanged);
    connect(cmbReportType, &QComboBox::currentIndexChanged, this, &ReportSubmitter::cmbReportType_SelectedIndexChanged);
    connect(cmbLensName, &QComboBox::currentIndexChanged, this,
            &ReportSubmitter::cmbLensOrSummary_SelectedIndexChanged);
    connect(cmbSummary, &QComboBox::currentIndexChanged, this, &ReportSubmitter::cmbLensOrSummary_SelectedIndexChanged);
    connect(cmdSend, &QPushButton::clicked, this, &ReportSubmitter::cmdSend_Click);
    connect(cmdReview, &QPushButton::clicked, this, &ReportSubmitter::cmdReview_Click);
    connect(cmdSave, &QPushButton::clicked, this, &ReportSubmitter::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &ReportSubmitter::cmdCancel_Click);

    DoMyInitializations(reportType, lensName);
    // At least 560 by 480, each side growing on its own: a hint of 600 by 400 gives 600 by 480.
    // The size is set before centring, which works from it.
    resize(sizeHint().expandedTo(QSize(560, 480)));
    CentreOnScreen(this);
}

// Child objects are deleted in the base class's destructor, after the members have gone, so
// m_sender cannot be left to that: m_host would no longer exist.
ReportSubmitter::~ReportSubmitter() {
    // The sender's thread logs through the host: it ends before the host goes.
    delete m_sender;
    m_sender = nullptr;
    if (m_reportReviewer) m_reportReviewer->close();
}

// Fills the form from the host's lists and settings. The guard stays set while the boxes change,
// since choosing the caller's lens would otherwise tick "Submit Lens Info" as if the user had
// asked for it.
void ReportSubmitter::DoMyInitializations(int reportType, const QString& lensName) {
    m_disableCheck = true;
    cmbLensName->addItems(report::LensNamesFromList(m_host->LensListLines()));
    cmbSummary->addItems(report::SummarySuggestions());
    // Nothing is chosen until the user or the caller chooses.
    cmbLensName->setCurrentIndex(-1);
    cmbSummary->setCurrentIndex(-1);
    // A name that is not in the list gives -1 from findText and so leaves the box without a
    // choice.
    if (!lensName.isEmpty()) cmbLensName->setCurrentIndex(cmbLensName->findText(lensName, Qt::MatchExactly));
    m_checkValue = false;
    SelectReportType(reportType);
    m_disableCheck = false;

    const SettingsDictionary settings = m_host->Settings();
    const report::MailSettings mail = report::MailSettingsFrom(settings);
    const QString name = GetStringForKey(&settings, QString::fromLatin1(report::key::ReportSenderName)).trimmed();
    const QString email = GetStringForKey(&settings, QString::fromLatin1(report::key::ReportSenderAddress)).trimmed();
    // A stored name or address wins; one made of blanks counts as empty after the trimming, and a
    // likely one is put in instead.
    txtSenderName->setText(name.isEmpty() ? report::GetLikelyUserName() : name);
    txtSenderEmail->setText(email.isEmpty() ? report::GetLikelyUserEmail(mail.defaultSender) : email);

    txtComments->setPlainText(report::CommentPlaceholder());
    // The placeholder is real text, marked so that the first key typed replaces it. If left alone,
    // it goes to CreateBodyText like a typed comment.
    txtComments->selectAll();
    txtComments->setFocus();
}

// A lens report forces the tick and locks it; any other type brings back the user's own choice
// from m_checkValue. So with the box off, going to a lens report and back leaves it off. The guard
// gets its old value back and is not just cleared, because DoMyInitializations calls this with the
// guard set and still needs it.
void ReportSubmitter::SelectReportType(int index) {
    const bool wasDisabled = m_disableCheck;
    m_disableCheck = true;
    cmbReportType->setCurrentIndex(index);
    if (index == int(report::ReportType::LensReport)) {
        chkSubmitLensInfo->setChecked(true);
        chkSubmitLensInfo->setEnabled(false);
    } else {
        chkSubmitLensInfo->setChecked(m_checkValue);
        chkSubmitLensInfo->setEnabled(true);
    }
    m_disableCheck = wasDisabled;
}

void ReportSubmitter::chkSubmitLensInfo_CheckedChanged() {
    if (!m_disableCheck) m_checkValue = chkSubmitLensInfo->isChecked();
}

void ReportSubmitter::cmbReportType_SelectedIndexChanged(int index) {
    if (!m_disableCheck) SelectReportType(index);
}

// Choosing a lens or a summary counts as wanting the lens information sent. m_checkValue is set by
// hand because the guard silences the check box's own handler; without that, a later change of
// type would take the tick away.
void ReportSubmitter::cmbLensOrSummary_SelectedIndexChanged() {
    if (m_disableCheck) return;
    m_disableCheck = true;
    chkSubmitLensInfo->setChecked(true);
    m_checkValue = true;
    m_disableCheck = false;
}

QString ReportSubmitter::GetSelectedLens() const { return SelectedOrWhole(cmbLensName); }
QString ReportSubmitter::GetLensProblem() const { return SelectedOrWhole(cmbSummary); }

QString ReportSubmitter::Subject() const {
    return report::ReportSubject(cmbReportType->currentIndex(), GetSelectedLens(), GetLensProblem());
}

// Takes a snapshot of host and form for ComposeBody. The lens data is not read here but used as
// the last reading left it in m_lensData, so callers come through WithBody, which refreshes it
// first.
QString ReportSubmitter::CreateBodyText() {
    report::ReportSnapshot s;
    s.appVersion = m_host->AppVersion();
    s.type = cmbReportType->currentIndex();
    s.systemInfo = m_host->SystemInformation();
    s.device = m_host->DeviceTexts();
    s.includeLensInfo = chkSubmitLensInfo->isChecked();
    s.lensName = GetSelectedLens();
    s.summary = GetLensProblem();
    s.comments = txtComments->toPlainText();
    if (s.includeLensInfo) s.lensData = m_lensData;
    return report::ComposeBody(s);
}

// Gives the body to `use`: at once when no lens data is wanted, otherwise when the host has read
// it. A call made during a reading is dropped and its `use` does not run. The text fields stay
// open meanwhile, and the body is made from what they hold when the reading ends.
void ReportSubmitter::WithBody(std::function<void(const QString& body)> use) {
    if (m_readingLensData) return;
    if (!chkSubmitLensInfo->isChecked()) {
        use(CreateBodyText());
        return;
    }
    // The adapter is read on its runner; the window goes on meanwhile.
    m_readingLensData = true;
    for (QPushButton* b : {cmdSend, cmdReview, cmdSave}) b->setEnabled(false);
    const QString status = lblStatus->text();
    lblStatus->setText(QStringLiteral("Reading the lens data from the adapter..."));
    // The window may be closed and deleted during the reading, so the callback holds a QPointer
    // and stops when it is null. It touches widgets, so it has to run on the window's thread.
    m_host->GatherLensData([window = QPointer<ReportSubmitter>(this), status, use](const QString& section) {
        if (!window) return;
        window->m_lensData = section;
        window->m_readingLensData = false;
        window->lblStatus->setText(status);
        // The buttons come back before `use` runs, because `use` may start a send, which locks
        // them again.
        for (QPushButton* b : {window->cmdSend, window->cmdReview, window->cmdSave}) b->setEnabled(!window->m_sending);
        use(window->CreateBodyText());
    });
}

void ReportSubmitter::RememberSender() {
    m_host->ChangeSetting(QString::fromLatin1(report::key::ReportSenderName), txtSenderName->text().trimmed());
    m_host->ChangeSetting(QString::fromLatin1(report::key::ReportSenderAddress), txtSenderEmail->text().trimmed());
}

// Locks or frees the input for a send. "Cancel" is not in the list, as it has to work during one.
// The status text is set only at the start, so whoever ends a send writes the closing text.
void ReportSubmitter::SetSending(bool sending) {
    m_sending = sending;
    for (QWidget* w : std::initializer_list<QWidget*>{cmdSend, cmdReview, cmdSave, cmbReportType, cmbLensName,
                                                      cmbSummary, txtSenderName, txtSenderEmail, txtComments})
        w->setEnabled(!sending);
    // The check box cannot simply be enabled: for a lens report it has to stay locked, which
    // SelectReportType sees to.
    if (!sending)
        SelectReportType(cmbReportType->currentIndex());
    else
        chkSubmitLensInfo->setEnabled(false);
    prgSend->setVisible(sending);
    if (sending) {
        // Shows a busy bar until the first Progress signal brings a real total.
        prgSend->setRange(0, 0);
        lblStatus->setText(QStringLiteral("Sending the report..."));
    }
}

// Also reached from the review's "Send"; the body is then composed again and, with the box ticked,
// the lens data read anew. The address is checked first, so a refused one is neither stored nor
// costs a reading.
void ReportSubmitter::cmdSend_Click() {
    if (m_sending) return;
    const QString from = txtSenderEmail->text().trimmed();
    if (!report::IsUsableAddress(from)) {
        lblStatus->setText(QStringLiteral("Please enter your e-mail address, so that the report can be answered."));
        txtSenderEmail->setFocus();
        return;
    }
    RememberSender();
    m_pendingSubject = Subject();
    WithBody([this](const QString& body) {
        if (m_sending) return;
        m_pendingBody = body;
        SetSending(true);
        const report::MailSettings mail = report::MailSettingsFrom(m_host->Settings());
        // Without an account there is no password to look up, so the send goes on with an empty
        // one. Otherwise the store's Fetched signal carries it on, through the handler connected
        // in the constructor.
        if (mail.account.isEmpty())
            SubmitWithPassword(QString());
        else
            m_passwords->Fetch(mail.server, mail.account);
    });
}

// Asks the user when the store gave no password. m_sending stays set while the dialog is open, so
// both of its endings matter: accepting goes on with the send, rejecting has to free the form.
// `problem` goes to the log, not to the user.
void ReportSubmitter::AskForPassword(const QString& problem) {
    const report::MailSettings mail = report::MailSettingsFrom(m_host->Settings());
    if (!problem.isEmpty()) m_host->Log(QStringLiteral("Report mail: no secret store (") + problem + ')', 3);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("MailPasswordDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kCaption);
    // Both values go in through one arg call, so a "%2" inside the account name is not taken for
    // the place of the server.
    auto* text =
        new QLabel(QStringLiteral("The password of the account \"%1\" on %2:").arg(mail.account, mail.server), dialog);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("txtPassword"));
    edit->setEchoMode(QLineEdit::Password);
    auto* keep = new QCheckBox(QStringLiteral("Keep it in the desktop's password store"), dialog);
    keep->setObjectName(QStringLiteral("chkKeepPassword"));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(edit);
    layout->addWidget(keep);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // `mail` is captured by value: the password is filed under the server and account the user was
    // asked about, even if the settings change while the dialog is open.
    connect(dialog, &QDialog::accepted, this, [this, edit, keep, mail] {
        const QString password = edit->text();
        if (keep->isChecked())
            m_passwords->Store(mail.server, mail.account, password);
        else
            report::HoldPassword(mail.server, mail.account, password);
        SubmitWithPassword(password);
    });
    connect(dialog, &QDialog::rejected, this, [this] {
        SetSending(false);
        lblStatus->setText(QStringLiteral("The report was not sent."));
    });
    dialog->open();
}

// Builds the mail from the present settings and the subject and body that cmdSend_Click put by.
// The sender's address serves both as the envelope sender and as the message's From address.
void ReportSubmitter::SubmitWithPassword(const QString& password) {
    report::SubmitRequest request;
    request.settings = report::MailSettingsFrom(m_host->Settings());
    request.password = password;
    request.envelopeFrom = txtSenderEmail->text().trimmed();
    report::MailMessage message;
    message.fromName = txtSenderName->text().trimmed();
    message.fromAddress = request.envelopeFrom;
    message.to = request.settings.recipient;
    message.subject = m_pendingSubject;
    message.body = m_pendingBody;
    // A fresh UUID gives each message its own id, also when the same report is sent again.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@tov-device-interface";
    request.message = report::ComposeMessage(message, QDateTime::currentDateTime(), id);
    m_host->Log(QStringLiteral("Report mail: sending \"%1\" to %2 through %3 port %4")
                    .arg(message.subject, message.to, request.settings.server)
                    .arg(request.settings.port),
                1);
    m_sender->Send(std::move(request));
}

// Runs when the sender has finished, whatever the result. SetSending(false) has to come before
// close(), since closeEvent would otherwise cancel a send that is already over.
void ReportSubmitter::SendingEnded(const report::SubmitResult& result) {
    SetSending(false);
    emit SendFinished(result.Ok(), result.text);
    if (result.Ok()) {
        m_host->Log(QStringLiteral("Report mail: sent"), 1);
        // The box belongs to the parent window, because this one closes next and would take a
        // child box with it.
        ShowMessage(parentWidget(), QMessageBox::Information, kSent);
        close();
        return;
    }
    m_host->Log(QStringLiteral("Report mail: not sent: ") + result.text, 1);
    // Otherwise the refused password would stay held under this server and account.
    if (result.error == report::SubmitError::LoginRefused) {
        const report::MailSettings mail = report::MailSettingsFrom(m_host->Settings());
        report::ForgetHeldPassword(mail.server, mail.account);
    }
    // The window stays, so that the report can be sent again or saved.
    lblStatus->setText(result.text);
    if (result.error != report::SubmitError::Cancelled)
        ShowMessage(this, QMessageBox::Warning, kProblem + QStringLiteral("\n\n") + result.text);
}

// One review is open at a time; an older one is closed first, as its text may no longer match the
// form.
void ReportSubmitter::cmdReview_Click() {
    WithBody([this](const QString& body) {
        if (m_reportReviewer) m_reportReviewer->close();
        m_reportReviewer = new ReportReview(body, this);
        m_reportReviewer->setWindowIcon(windowIcon());
        connect(m_reportReviewer, &ReportReview::SendRequested, this, &ReportSubmitter::cmdSend_Click);
        m_reportReviewer->show();
    });
}

// Writes a To and a Subject line, an empty line and the body, as UTF-8. The body uses m_lensData
// as it stands, so a reading has to come first when lens data is wanted.
bool ReportSubmitter::SaveTo(const QString& path, QString* error) {
    const report::MailSettings mail = report::MailSettingsFrom(m_host->Settings());
    RememberSender();
    const QString text = QStringLiteral("To: ") + mail.recipient + QStringLiteral("\r\nSubject: ") + Subject() +
                         QStringLiteral("\r\n\r\n") + CreateBodyText() + QStringLiteral("\r\n");
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // in one of these steps leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

void ReportSubmitter::cmdSave_Click() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Save the Report"), QString(),
                                   QStringLiteral("Text files (*.txt);;All files (*)"));
    dialog->setObjectName(QStringLiteral("SaveReportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(QStringLiteral("TOV report.txt"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // WithBody serves here for its fresh reading of the lens data; the body it hands over is
        // not used, as SaveTo composes its own together with the header lines.
        WithBody([this, path](const QString&) {
            QString error;
            if (SaveTo(path, &error))
                lblStatus->setText(QStringLiteral("The report was saved to %1.").arg(path));
            else
                ShowMessage(this, QMessageBox::Warning,
                            QStringLiteral("The report could not be saved to %1: %2").arg(path, error));
        });
    });
    dialog->open();
}

// During a send this asks the sender to stop and leaves the window open; with no send under way it
// closes the window.
void ReportSubmitter::cmdCancel_Click() {
    if (m_sending) {
        m_sender->Cancel();
        return;
    }
    close();
}

// Also covers the title bar's close box, which does not pass through cmdCancel_Click.
void ReportSubmitter::closeEvent(QCloseEvent* event) {
    if (m_sending) m_sender->Cancel();
    if (m_reportReviewer) m_reportReviewer->close();
    QWidget::closeEvent(event);
}

}  // namespace TOVLensController
