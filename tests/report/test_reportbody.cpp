// The report's text byte for byte: the body of each kind of report against
// fixtures (tests/report/fixtures, CR LF line ends, UTF-8), the subjects,
// and the lens data's plain text and the answers it is read from.
#include <QFile>
#include <QtTest>

#include "device/commands.h"
#include "device/protocol.h"
#include "report/lensdata.h"
#include "report/reportbody.h"

using namespace report;

namespace {

QByteArray Fixture(const QString& name) {
    QFile f(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/tests/report/fixtures/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing fixture " + name.toUtf8());
}

const QString kSystemInfo =
    QStringLiteral("OS Name             : Debian GNU/Linux 12 (bookworm)\r\nMemory              : 15936 MB\r\n");
const DeviceTexts kDevice{QStringLiteral("Canon LC-540 Library 18y"), QStringLiteral("4.2"), QStringLiteral("52"),
                          QStringLiteral("1234567")};

}  // namespace

Q_DECLARE_METATYPE(report::ReportSnapshot)

class TestReportBody : public QObject {
    Q_OBJECT
private slots:
    void body_data();
    void body();
    void subject_data();
    void subject();
    void lensDataPlainText_data();
    void lensDataPlainText();
    void answers_data();
    void answers();
    void focusCounts_data();
    void focusCounts();
    void plainSections();
    void lensNames();
};

void TestReportBody::body_data() {
    QTest::addColumn<ReportSnapshot>("snapshot");
    QTest::addColumn<QString>("fixture");
    ReportSnapshot feature{QStringLiteral("1.1.12"),
                           0,
                           kSystemInfo,
                           kDevice,
                           false,
                           QStringLiteral("EF 50mm"),
                           QStringLiteral("This Lens Rocks!"),
                           CommentPlaceholder(),
                           QStringLiteral("unused")};
    QTest::newRow("feature request, comment left as it was, no lens info") << feature << "feature_no_lens.txt";
    ReportSnapshot bug{QStringLiteral("1.1.12"),
                       1,
                       QString(),
                       {QStringLiteral("No TOV Device Found"), {}, {}, {}},
                       true,
                       QStringLiteral("EF 50mm f/1.8 II"),
                       QString(),
                       QStringLiteral("Line one\nLine two"),
                       LensDataSection(LensPresence::NoDevice, {}, QString())};
    QTest::newRow("bug report with lens info, no summary, no device") << bug << "bug_lens_no_device.txt";
    ReportSnapshot lens{QStringLiteral("1.1.12"),
                        2,
                        kSystemInfo,
                        kDevice,
                        true,
                        QStringLiteral("EF 24-105mm f/4L IS USM"),
                        QStringLiteral("The Lens Drifts Significantly During Focusing"),
                        QStringLiteral("Schärfe läuft weg \u2013 bei \u221E \U0001F600"),
                        QStringLiteral("0123456789ABCDEF0123456789ABCDEF")};
    QTest::newRow("lens report with lens data, non-ASCII comment") << lens << "lens_data_nonascii.txt";
}

void TestReportBody::body() {
    QFETCH(ReportSnapshot, snapshot);
    QFETCH(QString, fixture);
    QCOMPARE(ComposeBody(snapshot).toUtf8(), Fixture(fixture));
}

void TestReportBody::subject_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("lens");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("subject");
    QTest::newRow("feature") << 0 << "EF 50mm"
                             << "x"
                             << "PC App - Feature Request";
    QTest::newRow("bug") << 1 << ""
                         << ""
                         << "PC App - Bug Report";
    QTest::newRow("general") << 3 << "EF 50mm"
                             << ""
                             << "PC App - General Issue";
    QTest::newRow("lens, name and summary") << 2 << "EF 50mm"
                                            << "This Lens Rocks!"
                                            << "PC App - Lens Report - EF 50mm- This Lens Rocks!";
    QTest::newRow("lens, name only") << 2 << "EF 50mm"
                                     << ""
                                     << "PC App - Lens Report - EF 50mm";
    QTest::newRow("lens, summary only") << 2 << ""
                                        << "Focus Cannot Be Controlled"
                                        << "PC App - Lens Report - Focus Cannot Be Controlled";
    QTest::newRow("lens, neither") << 2 << ""
                                   << ""
                                   << "PC App - Lens Report ";
}

void TestReportBody::subject() {
    QFETCH(int, type);
    QFETCH(QString, lens);
    QFETCH(QString, summary);
    QFETCH(QString, subject);
    QCOMPARE(ReportSubject(type, lens, summary), subject);
}

void TestReportBody::lensDataPlainText_data() {
    QTest::addColumn<bool>("withStops");
    QTest::addColumn<QString>("fixture");
    QTest::newRow("answers and a focus scale") << true << "lensdata_stops.txt";
    QTest::newRow("silent adapter, no focus scale") << false << "lensdata_silent.txt";
}

void TestReportBody::lensDataPlainText() {
    QFETCH(bool, withStops);
    QFETCH(QString, fixture);
    LensDataInput in;
    if (withStops) {
        in.selectedLens = QStringLiteral("EF 24-105mm f/4L IS USM");
        in.reading = {QStringLiteral("fmin:250 fmax:8442 current:8392"), QStringLiteral("24mm,105mm"),
                      QStringLiteral("50mm,f40,48,f220"), 0xA6u};
        // The unlabelled stop is left out; the infinity stop shows "∞" on
        // the slider and is named in words.
        in.stops = {{true, false, QStringLiteral("0.45"), 0},
                    {false, false, QStringLiteral("0.6"), 0x1000},
                    {true, false, QStringLiteral("1.5"), 0x1F40},
                    {true, true, QStringLiteral("\u221E"), 0x3FFF}};
        in.metric = true;
    }
    QCOMPARE(LensDataPlainText(in).toUtf8(), Fixture(fixture));
}

void TestReportBody::answers_data() {
    QTest::addColumn<QString>("gu");
    QTest::addColumn<QString>("x2");
    QTest::addColumn<int>("challenge");
    QTest::addColumn<int>("lensId");  // -1: unreadable
    const auto masked = [](uint16_t id, uint16_t c) {
        return QString::fromStdString(commands::LensIdAnswer(TovProtocol::MaskLensId(id, c)));
    };
    QTest::newRow("challenge and ID") << "chl:1A2B" << masked(0x1234, 0x1A2B) << 0x1A2B << 0x1234;
    QTest::newRow("challenge of more than 16 bits: low 16") << "chl:51A2B" << masked(0x00A6, 0x1A2B) << 0x1A2B << 0xA6;
    QTest::newRow("silent adapter") << ""
                                    << "" << 0 << -1;
    QTest::newRow("error answers") << "ERR21"
                                   << "ERR10" << 0 << -1;
    QTest::newRow("short answers") << "chl:"
                                   << "lid:" << 0 << -1;
    QTest::newRow("not hexadecimal") << "chl:12G4"
                                     << "lid:zz" << 0 << -1;
}

void TestReportBody::answers() {
    QFETCH(QString, gu);
    QFETCH(QString, x2);
    QFETCH(int, challenge);
    QFETCH(int, lensId);
    const uint16_t c = ChallengeFromAnswer(gu.toStdString());
    QCOMPARE(int(c), challenge);
    const auto id = LensIdFromAnswer(x2.toStdString(), c);
    QCOMPARE(id ? int(*id) : -1, lensId);
}

void TestReportBody::focusCounts_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<qlonglong>("counts");
    QTest::newRow("both") << "fmin:250 fmax:8442 current:8392" << 8192ll;
    QTest::newRow("no fmin") << "fmax:8442 current:8392" << 8442ll;
    QTest::newRow("no fmax: both 0") << "fmin:250 current:8392" << 0ll;
    QTest::newRow("error answer") << "ERR22" << 0ll;
    QTest::newRow("empty") << "" << 0ll;
}

void TestReportBody::focusCounts() {
    QFETCH(QString, range);
    QFETCH(qlonglong, counts);
    QCOMPARE(FocusCounts(range), counts);
}

void TestReportBody::plainSections() {
    LensDataInput in;
    in.reading.lensId = 1;
    QCOMPARE(LensDataSection(LensPresence::NoDevice, in, QStringLiteral("1")),
             QStringLiteral("No device was connected at the time.\r\n"));
    QCOMPARE(LensDataSection(LensPresence::NoLens, in, QStringLiteral("1")),
             QStringLiteral("No lens was connected at the time.\r\n"));
    const QString hex = LensDataSection(LensPresence::Connected, in, QStringLiteral("1"));
    QCOMPARE(hex.size() % 16, 0);
    QCOMPARE(hex.size(), ((LensDataPlainText(in).size() + 7) / 8) * 16);
}

void TestReportBody::lensNames() {
    QCOMPARE(
        LensNamesFromList({QStringLiteral("EF 50mm f/1.8 II:: 50mm f/1.8"), QString(),
                           QStringLiteral("EF 24-105mm f/4L IS USM::24-105mm c:1"), QStringLiteral("No parameters")}),
        (QStringList{QStringLiteral("EF 50mm f/1.8 II"), QStringLiteral("EF 24-105mm f/4L IS USM"),
                     QStringLiteral("No parameters")}));
}

QTEST_GUILESS_MAIN(TestReportBody)
#include "test_reportbody.moc"
