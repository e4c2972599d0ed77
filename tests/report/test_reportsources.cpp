// Where a report's computer information and sender come from on Linux, read
// from fixed texts: the lines that are written and the ones left out, git's
// configuration and the passwd comment, the order the sources are tried in,
// and mail headers that a typed value cannot break.
#include <QDateTime>
#include <QtTest>

#include "report/mailmessage.h"
#include "report/sender.h"
#include "report/systeminfo.h"

using namespace report;

class TestReportSources : public QObject {
    Q_OBJECT
private slots:
    void systemInformation();
    void systemInformationLeavesOutMissingValues();
    void osReleaseValue_data();
    void osReleaseValue();
    void gitConfigEmail_data();
    void gitConfigEmail();
    void senderOrder();
    void headersStayOneEach();
    void thisComputerHasLines();
};

void TestReportSources::systemInformation() {
    SystemSources s;
    s.osRelease = QStringLiteral(
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    s.kernelName = QStringLiteral("Linux");
    s.kernelRelease = QStringLiteral("6.1.0-18-amd64");
    s.kernelVersion = QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)");
    s.machine = QStringLiteral("x86_64");
    s.cpuInfo = QStringLiteral(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\n"
        "cpu MHz\t\t: 2111.998\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 800.000\n");
    s.memInfo = QStringLiteral("MemTotal:       16318440 kB\nMemFree:         1000000 kB\n");
    s.sysVendor = QStringLiteral("LENOVO");
    s.productName = QStringLiteral("20L8S02D00");
    s.productVersion = QStringLiteral("ThinkPad T480s");
    s.biosVendor = QStringLiteral("LENOVO");
    s.biosVersion = QStringLiteral("N22ET80W (1.57 )");
    s.biosDate = QStringLiteral("02/27/2023");
    s.qtRuntimeVersion = QStringLiteral("6.4.2");
    s.qtBuildVersion = QStringLiteral("6.4.2");
    // Compared line by line, so that a failure names the line.
    QCOMPARE(SystemInformationLines(s).split(QStringLiteral("\r\n")),
             QStringLiteral("OS Name             : Debian GNU/Linux 12 (bookworm)\r\n"
                            "OS Version          : 12 (bookworm)\r\n"
                            "Kernel              : Linux 6.1.0-18-amd64\r\n"
                            "Kernel Build        : #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\r\n"
                            "System Type         : x86_64\r\n"
                            "Machine Vendor      : LENOVO\r\n"
                            "Machine Model       : 20L8S02D00 ThinkPad T480s\r\n"
                            "System BIOS         : LENOVO N22ET80W (1.57 ) 02/27/2023\r\n"
                            "CPU Model           : Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\r\n"
                            "CPU Vendor          : GenuineIntel\r\n"
                            "CPU Count           : 2\r\n"
                            "CPU Frequency       : 2112MHz\r\n"
                            "Memory              : 15936 MB\r\n"
                            "Qt Version          : 6.4.2\r\n")
                 .split(QStringLiteral("\r\n")));
}

void TestReportSources::systemInformationLeavesOutMissingValues() {
    // A container: no DMI, no frequency (an ARM board gives none), blanks only.
    SystemSources s;
    s.osRelease = QStringLiteral("NAME=Alpine\nPRETTY_NAME=\"  \"\n");
    s.cpuInfo = QStringLiteral("processor\t: 0\ncpu MHz\t\t: 0.000\n");
    s.sysVendor = QStringLiteral("   ");
    s.qtRuntimeVersion = QStringLiteral("6.5.0");
    s.qtBuildVersion = QStringLiteral("6.4.2");
    QCOMPARE(SystemInformationLines(s), QStringLiteral("OS Name             : Alpine\r\n"
                                                       "CPU Count           : 1\r\n"
                                                       "Qt Version          : 6.5.0 (built with 6.4.2)\r\n"));
}

void TestReportSources::osReleaseValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::newRow("unquoted") << "ID=debian\nNAME=Debian"
                              << "Debian";
    QTest::newRow("double quotes with escapes") << R"(NAME="Say \"hi\" \$HOME")"
                                                << R"(Say "hi" $HOME)";
    QTest::newRow("single quotes") << "NAME='Fedora Linux'"
                                   << "Fedora Linux";
    QTest::newRow("a longer key is another key") << "NAME_EXTRA=x\nNAME=y"
                                                 << "y";
    QTest::newRow("absent") << "ID=debian"
                            << "";
}

void TestReportSources::osReleaseValue() {
    QFETCH(QString, text);
    QFETCH(QString, value);
    QCOMPARE(OsReleaseValue(text, QStringLiteral("NAME")), value);
}

void TestReportSources::gitConfigEmail_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("email");
    QTest::newRow("plain") << "[user]\n\tname = Ann\n\temail = ann@example.org\n"
                           << "ann@example.org";
    QTest::newRow("quoted, comment after") << "[User]\n  EMAIL = \"ann@example.org\" # work\n"
                                           << "ann@example.org";
    QTest::newRow("later wins") << "[user]\nemail=a@x.org\n[core]\neditor=vi\n[user]\nemail=b@x.org\n"
                                << "b@x.org";
    QTest::newRow("another section's email") << "[sendemail]\nemail=c@x.org\n[user]\nname=Ann\n"
                                             << "";
    QTest::newRow("empty file") << ""
                                << "";
}

void TestReportSources::gitConfigEmail() {
    QFETCH(QString, text);
    QFETCH(QString, email);
    QCOMPARE(GitConfigEmail(text), email);
}

void TestReportSources::senderOrder() {
    UserSources s{QStringLiteral("ann"), FullNameFromGecos(QStringLiteral("& Smith,Room 4,,"), QStringLiteral("ann")),
                  QStringLiteral(" ann@git.example "), QStringLiteral("ann@env.example")};
    QCOMPARE(LikelyUserName(s), QStringLiteral("Ann Smith"));
    QCOMPARE(LikelyUserEmail(s, QStringLiteral("default@x")), QStringLiteral("ann@git.example"));
    s.fullName.clear();
    s.gitEmail.clear();
    QCOMPARE(LikelyUserName(s), QStringLiteral("ann"));
    QCOMPARE(LikelyUserEmail(s, QStringLiteral("default@x")), QStringLiteral("ann@env.example"));
    s = {};
    QCOMPARE(LikelyUserName(s), QStringLiteral("Unknown PC App User"));
    QCOMPARE(LikelyUserEmail(s, QStringLiteral(" default@x ")), QStringLiteral("default@x"));
}

void TestReportSources::headersStayOneEach() {
    // Typed values with line breaks must not start headers of their own.
    const MailMessage m{QStringLiteral("Eve\r\nBcc: victim@x.org"), QStringLiteral("eve@x.org"),
                        QStringLiteral("support@x.org"), QStringLiteral("Hi\nBcc: victim@x.org"),
                        QStringLiteral("body")};
    const QByteArray message = ComposeMessage(m, QDateTime::currentDateTime(), "id@x");
    const QByteArray headers = message.left(message.indexOf("\r\n\r\n"));
    for (const QByteArray& line : headers.split('\n')) QVERIFY2(!line.startsWith("Bcc"), line.constData());
    QVERIFY(headers.contains("Subject: Hi Bcc: victim@x.org\r\n"));
    QVERIFY(!IsUsableAddress(QStringLiteral("a@b.c>\r\nRCPT TO:<x@y.z")));
    QVERIFY(!IsUsableAddress(QStringLiteral("no-at-sign")));
    QVERIFY(IsUsableAddress(QStringLiteral("first.last+tag@mail.example.org")));
}

void TestReportSources::thisComputerHasLines() {
    // Whatever this machine is, the kernel, its type and Qt are always known.
    const QString lines = GatherSystemInformation();
    QVERIFY(lines.contains(QStringLiteral("Kernel              : Linux ")));
    QVERIFY(lines.contains(QStringLiteral("Qt Version          : ")));
    QVERIFY(lines.endsWith(QStringLiteral("\r\n")));
    QVERIFY(!GetLikelyUserName().isEmpty());
}

QTEST_GUILESS_MAIN(TestReportSources)
#include "test_reportsources.moc"
