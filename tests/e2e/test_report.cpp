// Support reports from the real main window, offscreen, against the
// simulated adapter and a local mail server: the Help menu's items open the
// report window with its rules for "Submit Lens Info", the review shows the
// body whose lens data, read from the adapter, deciphers under the serial
// number to what the adapter told; a report is mailed with the account's
// password asked for, which then appears in no settings file, debug log or
// command line; a refusal keeps the report so that it can be saved.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "app/settings.h"
#include "device/protocol.h"
#include "lens/devicesession.h"
#include "report/reportcipher.h"
#include "tests/support/localsmtp.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/form/mainform.h"
#include "ui/reportreview.h"
#include "ui/reportsubmitter.h"

using namespace TOVLensController;

namespace {

const QString kPassword = QStringLiteral("Zebra-Quartz-7781");

ReportSubmitter* OpenReport(MainForm& f, const char* item) {
    auto* action = f.findChild<QAction*>(QLatin1String(item));
    if (!action) return nullptr;
    const QList<ReportSubmitter*> before = f.findChildren<ReportSubmitter*>();
    action->trigger();
    for (ReportSubmitter* w : f.findChildren<ReportSubmitter*>())
        if (!before.contains(w)) return w;
    return nullptr;
}

// The plain lens data of a body, deciphered the way the maker's side does.
QByteArray LensDataOf(const QString& body, const QString& serialNumber) {
    const QString hex = body.mid(body.indexOf(QStringLiteral("Lens Data:\r\n\r\n")) + 14);
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    report::ReportCipher keys;
    keys.InitEncryptKey(report::SeedFromSerialNumber(serialNumber));
    for (qsizetype at = 0; at + 8 <= bytes.size(); at += 8) {
        std::uint32_t words[4];
        for (int w = 0; w < 4; ++w) {
            const std::uint8_t* k = keys.Key() + 4 * w;
            words[w] =
                std::uint32_t(k[0]) | std::uint32_t(k[1]) << 8 | std::uint32_t(k[2]) << 16 | std::uint32_t(k[3]) << 24;
        }
        TovProtocol::XteaDecipher(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, words, 32);
        keys.ShiftKeyBlock();
    }
    return bytes;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void windowRulesAndReviewedLensData();
    void mailedWithAskedPassword();
    void refusalKeepsTheReport();

private:
    void Seed(const QByteArray& text);
    std::unique_ptr<MainForm> Connect(std::vector<std::string> args = {});

    QTemporaryDir m_configHome;
    QTemporaryDir m_logs;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestReport::initTestCase() {
    QVERIFY(m_configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    // No desktop secret store: the password is asked for, whatever the
    // machine running the tests keeps.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
}

void TestReport::cleanup() {
    m_form.reset();
    m_sim.stop();
}

void TestReport::Seed(const QByteArray& text) {
    const QString file = Prefs::Settings::FilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    Prefs::Settings::Reload();
}

std::unique_ptr<MainForm> TestReport::Connect(std::vector<std::string> args) {
    if (!m_sim.start({"--lens", "zoom"})) qWarning("simulator did not start");
    args.push_back("-noautodetect");
    auto f = std::make_unique<MainForm>(args);
    if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    f->show();
    SearchNow(f->Core(), {"-p" + m_sim.ptyPath().toStdString(), "-b", "115200"});
    if (!QTest::qWaitFor([&] { return f->Core().Lens() && f->Core().Lens()->LensConnected(); }, 10000))
        qWarning("no lens detected");
    return f;
}

void TestReport::windowRulesAndReviewedLensData() {
    Seed("[Settings]\nAutoSearchOnStart=False\n");
    m_form = Connect();
    MainForm& f = *m_form;
    const QString lens = QString::fromStdString(f.Core().Lens()->CurrentLensName());

    ReportSubmitter* w = OpenReport(f, "submitLensReportToolStripMenuItem");
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Email A Report To Tarvik Engineering"));
    QCOMPARE(w->cmbReportType->currentText(), QStringLiteral("Lens Report"));
    QVERIFY(w->chkSubmitLensInfo->isChecked());
    QVERIFY(!w->chkSubmitLensInfo->isEnabled());
    QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("Type your comments here..."));
    QCOMPARE(w->txtComments->textCursor().selectedText(), QStringLiteral("Type your comments here..."));
    // The lens the window shows, chosen in the list when the list has it.
    if (w->cmbLensName->findText(lens) >= 0) QCOMPARE(w->cmbLensName->currentText(), lens);

    // Another type gives the box back the user's own choice: unchecked at first.
    w->cmbReportType->setCurrentIndex(1);
    QVERIFY(!w->chkSubmitLensInfo->isChecked());
    QVERIFY(w->chkSubmitLensInfo->isEnabled());
    w->chkSubmitLensInfo->setChecked(true);
    w->cmbReportType->setCurrentIndex(2);
    w->cmbReportType->setCurrentIndex(0);
    QVERIFY(w->chkSubmitLensInfo->isChecked());
    w->chkSubmitLensInfo->setChecked(false);
    // Picking a summary means lens information is wanted.
    w->cmbSummary->setCurrentIndex(3);
    QVERIFY(w->chkSubmitLensInfo->isChecked());
    w->cmbSummary->lineEdit()->setSelection(0, 7);
    QCOMPARE(w->GetLensProblem(), QStringLiteral("Neither"));
    w->cmbSummary->lineEdit()->deselect();

    // Without lens info the adapter is not asked and no lens lines appear.
    w->chkSubmitLensInfo->setChecked(false);
    QString body = w->CreateBodyText();
    QVERIFY(!body.contains(QStringLiteral("Lens Data:")));
    QVERIFY(!body.contains(QStringLiteral("Lens Name           : ")));
    QVERIFY(body.contains(QStringLiteral("Serial Number       : 20417\r\n")));
    QVERIFY(body.contains(QStringLiteral("Kernel              : Linux ")));

    // The review: the body with lens data read from the adapter now.
    w->cmbReportType->setCurrentIndex(2);
    w->cmdReview->click();
    // The lens is read on the adapter's runner; the review opens once it is back.
    QVERIFY(w->ReadingLensData());
    QTRY_VERIFY_WITH_TIMEOUT(w->Review(), 20000);
    ReportReview* review = w->Review();
    QVERIFY(review);
    QCOMPARE(review->windowTitle(), QStringLiteral("Report View"));
    QVERIFY(review->txtReport->isReadOnly());
    QVERIFY(review->txtReport->font().bold());
    if (!InconsolataFontFile().isEmpty()) {
        QVERIFY(review->UsesInconsolata());
        QCOMPARE(review->txtReport->font().pointSizeF(), 10.75);
    }
    body = review->txtReport->toPlainText();
    QVERIFY(body.startsWith(QStringLiteral("User Generated Report from TOV Lens Controller PC Application")));
    const QByteArray plain = LensDataOf(w->CreateBodyText(), QStringLiteral("20417"));
    QVERIFY2(plain.contains("User Selected Lens  : " + lens.toUtf8() + "\r\n"), plain.constData());
    // The simulator's lens ID, unmasked from the challenge exchange.
    QVERIFY2(plain.contains("Lens ID             : 00A6\r\n"), plain.constData());
    QVERIFY2(plain.contains("Zoom Range          : 24mm,105mm\r\n"), plain.constData());
    QVERIFY2(plain.contains("Raw Focus Range     : fmin:"), plain.constData());
    QVERIFY(plain.contains("No Distance Stops Were Collected\r\n"));
    // The poll came back once the data was read.
    QVERIFY(f.Core().Lens()->LensConnected());

    if (!qEnvironmentVariable("TOV_SCREENSHOT_DIR").isEmpty()) {
        const QString dir = qEnvironmentVariable("TOV_SCREENSHOT_DIR");
        QVERIFY(w->grab().save(dir + QStringLiteral("/report-window.png")));
        QVERIFY(review->grab().save(dir + QStringLiteral("/review-window.png")));
    }

    // A second review replaces the first; closing the report closes it.
    QPointer<ReportReview> first = review;
    w->cmdReview->click();
    QTRY_VERIFY(!first);
    QPointer<ReportReview> second = w->Review();
    QPointer<ReportSubmitter> window = w;
    w->close();
    QTRY_VERIFY(!window && !second);
}

void TestReport::mailedWithAskedPassword() {
    const LocalSmtp server({true, QStringLiteral("reports"), kPassword, {}});
    QVERIFY2(server.Started(), qPrintable(server.Error()));
    Seed("[Settings]\nAutoSearchOnStart=False\nSupportMailServer=127.0.0.1\nSupportMailPort=" +
         QByteArray::number(server.Port()) +
         "\nSupportAddress=support@tarvik.test\nSupportMailAccount=reports\nTrustedCertificates=" +
         QFile::encodeName(server.CertificateFile()) + "\n");
    QVERIFY(m_logs.isValid());
    m_form = Connect({"-logdir" + m_logs.path().toStdString(), "-debugfile", "report-debug.txt"});
    MainForm& f = *m_form;

    ReportSubmitter* w = OpenReport(f, "submitFeatureRequestToolStripMenuItem");
    QVERIFY(w);
    QCOMPARE(w->cmbReportType->currentIndex(), 0);
    QVERIFY(!w->chkSubmitLensInfo->isChecked());
    w->txtSenderName->setText(QStringLiteral("Zoë Tester"));
    w->txtSenderEmail->setText(QStringLiteral("zoe@home.test"));
    w->txtComments->setPlainText(QStringLiteral("Bitte eine Taste für ∞\nZweite Zeile"));
    QSignalSpy finished(w, &ReportSubmitter::SendFinished);

    w->cmdSend->click();
    // Asked for, since no secret store answers.
    QDialog* ask = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (ask = w->findChild<QDialog*>(QStringLiteral("MailPasswordDialog"))) && ask->isVisible(); },
        30000));
    QVERIFY(!w->cmdSend->isEnabled());
    ask->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(kPassword);
    ask->accept();
    QVERIFY(finished.wait(30000) || finished.size() == 1);
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(server.WaitForMessages(1, 10000));
    const QJsonObject m = server.ParsedMessage(1);
    QCOMPARE(m.value("subject").toString(), QStringLiteral("PC App - Feature Request"));
    QCOMPARE(m.value("from_name").toString(), QStringLiteral("Zoë Tester"));
    QCOMPARE(m.value("from_address").toString(), QStringLiteral("zoe@home.test"));
    QCOMPARE(m.value("sent_by_app").toString(), QStringLiteral("true"));
    const QString body = m.value("body").toString();
    QVERIFY(body.contains(QStringLiteral("Report Type         : Feature Request\r\n")));
    QVERIFY(body.contains(QStringLiteral("Serial Number       : 20417\r\n")));
    QVERIFY(body.endsWith(QStringLiteral("User Comments:\r\n\r\nBitte eine Taste für ∞\r\nZweite Zeile")));
    // Told, and the window is done.
    QTRY_VERIFY(f.findChild<QMessageBox*>(QStringLiteral("ReportMessage")));
    QCOMPARE(f.findChild<QMessageBox*>(QStringLiteral("ReportMessage"))->text(),
             QStringLiteral("The report was successfully sent to Tarvik Engineering, Inc."));
    QTRY_VERIFY(f.findChildren<ReportSubmitter*>().isEmpty());

    // The second report of the run uses the password held for it: no question.
    w = OpenReport(f, "submitBugReportToolStripMenuItem");
    QSignalSpy again(w, &ReportSubmitter::SendFinished);
    w->cmdSend->click();
    QVERIFY(again.wait(30000) || again.size() == 1);
    QVERIFY(again.at(0).at(0).toBool());
    QVERIFY(server.WaitForMessages(2, 10000));

    // The password went nowhere but to the server.
    const qint64 serverPid = server.Pid();
    QVERIFY(!FileBytes(QStringLiteral("/proc/self/cmdline")).contains(kPassword.toUtf8()));
    QVERIFY(!FileBytes(QStringLiteral("/proc/%1/cmdline").arg(serverPid)).contains(kPassword.toUtf8()));
    m_form.reset();  // the run ends: settings written, logs closed
    const QByteArray settings = FileBytes(Prefs::Settings::FilePath());
    QVERIFY(settings.contains("ReportSenderAddress=zoe@home.test"));
    QVERIFY(!settings.contains(kPassword.toUtf8()));
    const QByteArray log = FileBytes(m_logs.filePath(QStringLiteral("report-debug.txt")));
    QVERIFY2(log.contains("Report mail: S: 235"), "the login is in the debug log");
    QVERIFY(!log.contains(kPassword.toUtf8()));
    QVERIFY(!log.contains(QByteArray("\0reports\0" + kPassword.toUtf8(), 9 + kPassword.size()).toBase64()));
}

void TestReport::refusalKeepsTheReport() {
    const LocalSmtp server({false, QString(), QString(), {}});
    QVERIFY2(server.Started(), qPrintable(server.Error()));
    Seed("[Settings]\nAutoSearchOnStart=False\nSupportMailServer=127.0.0.1\nSupportMailPort=" +
         QByteArray::number(server.Port()) +
         "\nSupportAddress=support@tarvik.test\nReportSenderAddress=zoe@home.test\n");
    m_form = Connect();
    MainForm& f = *m_form;
    ReportSubmitter* w = OpenReport(f, "submitBugReportToolStripMenuItem");
    QVERIFY(w);
    QCOMPARE(w->txtSenderEmail->text(), QStringLiteral("zoe@home.test"));
    QSignalSpy finished(w, &ReportSubmitter::SendFinished);
    w->cmdSend->click();
    QVERIFY(finished.wait(30000) || finished.size() == 1);
    QVERIFY(!finished.at(0).at(0).toBool());
    QVERIFY(finished.at(0).at(1).toString().contains(QStringLiteral("STARTTLS")));
    QCOMPARE(server.Messages(), 0);
    QVERIFY(server.Commands().filter(QStringLiteral("MAIL")).isEmpty());
    // The window stays with the reason, ready to save the report.
    QTRY_VERIFY(w->findChild<QMessageBox*>(QStringLiteral("ReportMessage")));
    QVERIFY(w->findChild<QMessageBox*>(QStringLiteral("ReportMessage"))
                ->text()
                .startsWith(QStringLiteral("There was a problem sending the report to Tarvik Engineering, Inc.\n\n")));
    QVERIFY(w->lblStatus->text().contains(QStringLiteral("STARTTLS")));
    QVERIFY(w->cmdSend->isEnabled());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QString error;
    QVERIFY2(w->SaveTo(path, &error), qPrintable(error));
    const QByteArray saved = FileBytes(path);
    QVERIFY(
        saved.startsWith("To: support@tarvik.test\r\nSubject: PC App - Bug Report\r\n\r\n"
                         "User Generated Report from TOV Lens Controller PC Application\r\n"));
    QVERIFY(saved.contains("Report Type         : Bug Report\r\n"));
}

QTEST_MAIN(TestReport)
#include "test_report.moc"
