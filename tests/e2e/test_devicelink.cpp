// The real main window on a link that misbehaves: the simulator ending its
// lines in CR LF, the adapter unplugged while connected and plugged in again,
// unplugged while the window handles one of its lines, and an adapter that
// vanishes in the middle of its identification.
#include <QtTest>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <unistd.h>

#include <optional>
#include <thread>

#include "app/logging.h"
#include "core/enginelog.h"
#include "device/serialcomms.h"
#include "tests/support/formaccess.h"
#include "tests/support/formenginelog.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

std::vector<std::string> SearchArgs(const QString& path) { return {"-p" + path.toStdString(), "-b", "115200"}; }

struct Identity {
    QString hw, sw, serial, library;
    bool operator==(const Identity&) const = default;
};

Identity Shown(MainForm& f) {
    return {Control<QLineEdit>(f, "txtHWRev")->text(), Control<QLineEdit>(f, "txtSWRev")->text(),
            Control<QLineEdit>(f, "txtSerialNum")->text(), Control<QLineEdit>(f, "txtLibraryName")->text()};
}

// The window's state taken the moment "Communications Error!" is shown, and
// how long after Start() that was. Taken then, not polled: a command of the
// window that waits on the dead port keeps the test's thread in that wait
// (pumping events, so the error is shown on time) for longer than the
// adapter stays away, and by the time a poll of the text could run the unit
// may already be back and identified.
struct ErrorShown {
    qint64 ms = -1;
    bool connected = true;
    bool functionsEnabled = true;
    QElapsedTimer since;
    QMetaObject::Connection connection;

    explicit ErrorShown(MainForm& f) {
        auto* unit = Control<QLineEdit>(f, "txtLibraryName");
        connection = QObject::connect(unit, &QLineEdit::textChanged, unit, [this, &f](const QString& text) {
            if (ms >= 0 || text != QStringLiteral("Communications Error!")) return;
            ms = since.elapsed();
            connected = f.Core().Device().Connected();
            functionsEnabled = Control<QGroupBox>(f, "grpFunctions")->isEnabled();
        });
    }
    ~ErrorShown() { QObject::disconnect(connection); }
    void Start() { since.start(); }
};

}  // namespace

class TestDeviceLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }
    void crLfIdentifiesLikeCr();
    void unplugWhileConnectedShowsErrorThenReidentifies();
    void unplugWhileALineIsHandledShowsErrorAtOnce();
    void vanishingDuringIdentificationIsAFailedSearch_data();
    void vanishingDuringIdentificationIsAFailedSearch();

private:
    QTemporaryDir m_configHome;
};

void TestDeviceLink::crLfIdentifiesLikeCr() {
    const QStringList unit{"--library-version", "19y", "--serial", "27182", "--hw-version", "4.2"};
    Identity withCr;
    for (const bool crlf : {false, true}) {
        SimProcess sim;
        QVERIFY(sim.start(crlf ? unit + QStringList{"--crlf"} : unit));
        MainForm f({"-noautodetect"});
        QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
        FormEngineLog log(f);
        SearchNow(f.Core(), SearchArgs(sim.ptyPath()));
        QVERIFY(f.Core().Device().Connected());
        const Identity shown = Shown(f);
        QCOMPARE(shown.serial, QStringLiteral("27182"));
        if (!crlf) {
            withCr = shown;
            continue;
        }
        QCOMPARE(shown.library, withCr.library);
        QVERIFY(shown == withCr);
        const QString text = log.text();
        QVERIFY2(!text.contains("Exception in serial reader"), qPrintable(text.left(3000)));
        QVERIFY(!text.contains("Uh-oh"));
    }
}

void TestDeviceLink::unplugWhileConnectedShowsErrorThenReidentifies() {
    QTemporaryDir dir;
    const QString link = dir.filePath("adapter");
    SimProcess sim;
    QVERIFY(sim.start({"--library-version", "19", "--serial", "16180", "--link", link}));
    MainForm f({"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
    SearchNow(f.Core(), SearchArgs(link));
    QVERIFY(f.Core().Device().Connected());
    const Identity identified = Shown(f);

    {
        ErrorShown seen(f);
        seen.Start();
        QVERIFY(sim.control("unplug 1500"));
        QTRY_VERIFY_WITH_TIMEOUT(seen.ms >= 0, 8000);
        QVERIFY2(seen.ms <= 1000, qPrintable(QString::number(seen.ms)));
        QVERIFY(!seen.connected);
        QVERIFY(!seen.functionsEnabled);
    }

    // Plugged in again: the same unit, so the window identifies it anew.
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().Device().Connected(), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(Shown(f) == identified, 8000);
    QVERIFY(Control<QGroupBox>(f, "grpFunctions")->isEnabled());
}

// The window hands each line to its own thread and the engine waits until it
// has been handled. Here the handler of "Lens Connected" (a lens detection)
// is waiting for the adapter's answer when the port hangs up: the link error
// must reach the window at once, not once that handler has waited out every
// query of the detection on the dead port (twenty tries of a second each for
// the focal range alone). And what the detection does after the error has
// been shown must not undo it: no lens controls for a device that is gone.
void TestDeviceLink::unplugWhileALineIsHandledShowsErrorAtOnce() {
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    // Found under a name of its own, which goes with the adapter: the checker
    // must not find another program's pty under the number this one had.
    QTemporaryDir dir;
    const std::string link = dir.filePath("adapter").toStdString();
    QVERIFY(adapter.MakeLink(link));
    std::atomic<bool> armed{false};
    std::atomic<bool> stopped{false};
    std::optional<std::thread> unplug;
    adapter.SetOverride([&](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
        // No lens at first: nothing polls, so every command after the search
        // comes from the handler of the line below.
        if (c == "lp") return std::vector<ScriptedAdapter::Reply>{{armed.load() ? "1" : "0"}};
        if (!armed.load()) return std::nullopt;
        // The next query goes unanswered: the adapter is gone. Its own
        // thread cannot end itself.
        if (!unplug)
            unplug.emplace([&] {
                ::unlink(link.c_str());
                adapter.Stop();
                stopped = true;
            });
        return std::vector<ScriptedAdapter::Reply>{};
    });
    auto joinUnplug = qScopeGuard([&] {
        if (stopped.load()) unplug->join();
    });
    MainForm f({"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(link)));
    QVERIFY(f.Core().Device().Connected());

    ErrorShown seen(f);
    armed = true;
    seen.Start();
    // The focus report behind it is handled once the detection is over.
    adapter.Send("Lens Connected");
    adapter.Send("%:1234");
    QTRY_VERIFY_WITH_TIMEOUT(seen.ms >= 0, 8000);
    QVERIFY(stopped.load());
    QVERIFY2(seen.ms <= 1000, qPrintable(QString::number(seen.ms)));
    QVERIFY(!seen.connected);
    QVERIFY(!seen.functionsEnabled);

    QTRY_COMPARE_WITH_TIMEOUT(Control<CustomTrackBar>(f, "trkFocus")->Value(), 0x1234, 8000);
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Communications Error!"));
    QVERIFY(!Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(!Control<QGroupBox>(f, "grpAperture")->isEnabled());
    QVERIFY(Control<QLineEdit>(f, "txtLensType")->text().isEmpty());
}

void TestDeviceLink::vanishingDuringIdentificationIsAFailedSearch_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("nth");  // which arrival of the command ends the adapter
    // The first "vs" belongs to the search; the second to the identification.
    QTest::newRow("vs") << "vs" << 2;
    QTest::newRow("bv") << "bv" << 1;
    QTest::newRow("hv") << "hv" << 1;
    QTest::newRow("lv 1") << "lv 1" << 1;
}

void TestDeviceLink::vanishingDuringIdentificationIsAFailedSearch() {
    QFETCH(QString, command);
    QFETCH(int, nth);
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    std::optional<std::thread> unplug;
    int seen = 0;
    adapter.SetOverride([&](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
        if (c != command.toStdString() || ++seen != nth || unplug) return std::nullopt;
        // Gone without an answer; the adapter's own thread cannot end itself.
        unplug.emplace([&adapter] { adapter.Stop(); });
        return std::vector<ScriptedAdapter::Reply>{};
    });
    MainForm f({"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QTRY_VERIFY_WITH_TIMEOUT(unplug.has_value(), 5000);
    unplug->join();

    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(),
             QStringLiteral("No TOV Device Found   ( Device lost during identification )"));
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(!Control<QGroupBox>(f, "grpFunctions")->isEnabled());  // no Update Firmware on a half-known device
    QVERIFY(Control<QLineEdit>(f, "txtSerialNum")->text().isEmpty());
    QVERIFY(Control<QLineEdit>(f, "txtHWRev")->text().isEmpty());
    QVERIFY(!f.Core().Engine().DeviceFound());
}

QTEST_MAIN(TestDeviceLink)
#include "test_devicelink.moc"
