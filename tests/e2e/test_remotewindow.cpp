// The control API beside the real main window (offscreen), against the
// simulated adapter: a WebSocket client's focus and zoom move the window's
// sliders with the lens; while the user holds a slider with the mouse the
// client's moves are refused and the lens follows the hand; once the user
// lets go the client is heard again. The preferences dialog shows where the
// server listens and its token, and turns it off.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/settings.h"
#include "core/appcore.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "remote/controlserver.h"
#include "tests/support/formaccess.h"
#include "tests/support/preferencesaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "tests/support/wsclient.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"
#include "ui/preferencesform.h"

using namespace TOVLensController;

namespace {

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

class TestRemoteWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theUserWins();

private:
    QTemporaryDir m_dir;
};

void TestRemoteWindow::initTestCase() {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    QDir().mkpath(m_dir.filePath("run"));
    QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath("run")));
    QDir().mkpath(QFileInfo(Prefs::Settings::FilePath()).absolutePath());
    QFile f(Prefs::Settings::FilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The server from the settings, as the preferences leave it.
    f.write("[Settings]\nAutoSearchOnStart=False\nControlServer=True\nControlPort=0\n");
    f.close();
    Prefs::Settings::Reload();
}

void TestRemoteWindow::theUserWins() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "powerzoom"}));
    MainForm f(std::vector<std::string>{"-noautodetect"});
    f.show();
    QVERIFY(QTest::qWaitFor([&] { return f.StartUpDone(); }, 10000));
    const remote::ControlServer::Status server = f.ControlServer().State();
    QVERIFY2(server.listening, qPrintable(server.error));
    SearchNow(f.Core(), {"-p" + sim.ptyPath().toStdString(), "-b", "115200"});
    QVERIFY(f.Core().Device().Connected());
    QTRY_VERIFY_WITH_TIMEOUT(Control<QWidget>(f, "grpZoom")->isEnabled(), 10000);

    WsClient client;
    QVERIFY(client.Open(server.url, f.ControlServer().Token()));
    auto* focus = Control<CustomTrackBar>(f, "trkFocus");
    auto* zoom = Control<CustomTrackBar>(f, "trkZoom");

    // The client's moves: the lens and the window's sliders follow.
    QCOMPARE(client.Ask(R"({"cmd":"focus","raw":5000})").value("ok").toBool(), true);
    QCOMPARE(focus->Value(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 5000, 15000);
    QCOMPARE(client.Ask(R"({"cmd":"zoom","position":20000})").value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "zoom"), 20000, 10000);
    QCOMPARE(zoom->Value(), 20000);

    // The user takes hold of the focus slider: the client is refused, for
    // zoom as well, and the lens goes where the hand takes it.
    const int y = focus->SliderButtonSize().height() / 2;
    const auto at = [&](int v) { return QPoint(focus->GetPixelPositionFromValue(v), y); };
    SendMouse(focus, QEvent::MouseButtonPress, at(5000), Qt::LeftButton, Qt::LeftButton);
    SendMouse(focus, QEvent::MouseMove, at(9000), Qt::NoButton, Qt::LeftButton);
    QVERIFY(f.Core().Hold().Any());
    QCOMPARE(client.Ask(R"({"cmd":"focus","raw":1000})").value("code").toString(), QStringLiteral("user-active"));
    QCOMPARE(client.Ask(R"({"cmd":"zoom","position":100})").value("code").toString(), QStringLiteral("user-active"));
    const int held = focus->Value();
    QVERIFY(std::abs(held - 9000) < 200);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), held, 10000);
    QCOMPARE(SimStatus(sim, "zoom"), 20000);

    // Let go: heard again.
    SendMouse(focus, QEvent::MouseButtonRelease, at(9000), Qt::LeftButton, Qt::NoButton);
    QVERIFY(!f.Core().Hold().Any());
    QCOMPARE(client.Ask(R"({"cmd":"focus","raw":3000})").value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 3000, 10000);
    QCOMPARE(focus->Value(), 3000);

    // The preferences dialog says where the server is and holds its token
    // (hidden); turned off there, the server stops and the token file goes.
    QString status, shownToken;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QVERIFY(WithPreferences(
        f,
        [&](PreferencesForm& d) {
            status = Control<QLabel>(d, "lblControlStatus")->text();
            shownToken = Control<QLineEdit>(d, "txtControlToken")->text();
            echo = Control<QLineEdit>(d, "txtControlToken")->echoMode();
            if (const QString shots = qEnvironmentVariable("TOV_SCREENSHOT_DIR"); !shots.isEmpty())
                d.grab().save(shots + QStringLiteral("/preferences-remote-control.png"));
            Control<CustomCheckBox>(d, "chkControlServer")->SetChecked(false);
        },
        true));
    QVERIFY2(status.contains(server.url) && status.contains(server.tokenFile), qPrintable(status));
    QCOMPARE(shownToken, f.ControlServer().Token());
    QCOMPARE(echo, QLineEdit::Password);
    QVERIFY(!f.ControlServer().State().listening);
    QVERIFY(!QFile::exists(server.tokenFile));
    QVERIFY(client.WaitFor([&] { return client.closed; }));
}

QTEST_MAIN(TestRemoteWindow)
#include "test_remotewindow.moc"
