// Process entry: one main window for the whole run, or with -headless none. SIGINT and SIGTERM close
// whatever dialog is open and then close the main window, which runs the
// normal shut-down, so the logs end with their closing line and the process
// exits with 0.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/settings.h"
#include "app/stallprobe.h"
#include "core/headless.h"
#include "remote/controlserver.h"
#include "remote/freedsender.h"
#include "remote/oscservice.h"
#include "ui/form/mainform.h"
#include "update/updatereport.h"
#include "update/versionrules.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

bool InstallSignalPipe() {
    if (::pipe(g_signalPipe) != 0) return false;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return true;
}

// Modal dialogs run loops of their own; ending them first lets the main
// window's close run from the outermost loop's point of view.
void CloseOpenDialogs(QWidget* mainWindow) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == mainWindow || !w->isVisible()) continue;
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    }
}

// The run without a window or a display: the core on QCoreApplication, its
// status lines on stderr. A termination signal ends it in order.
int RunWithoutWindow(int argc, char** argv, const std::vector<std::string>& args) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TOV Device Interface"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvik Engineering"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOV_APP_VERSION));
    pthread_setname_np(pthread_self(), "UI Thread");
    for (const std::string& line : CommandLineWarnings(args)) std::fprintf(stderr, "%s\n", line.c_str());

    TOVLensController::HeadlessRun run(args);
    TOVLensController::FreeDSender freed(run.Core(), args);
    if (InstallSignalPipe()) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&run] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {}
            run.RequestStop();
        });
    }
    QObject::connect(&run, &TOVLensController::HeadlessRun::Finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The control API serves the run as it serves the window; the token
    // file's path goes to stderr, never the token.
    remote::ControlServer control(run.Core());
    QObject::connect(&control, &remote::ControlServer::StateChanged, &app, [](const remote::ControlServer::Status& s) {
        if (s.listening)
            std::fprintf(stderr, "control server on %s; token in %s\n", qPrintable(s.url), qPrintable(s.tokenFile));
        else if (!s.error.isEmpty())
            std::fprintf(stderr, "control server off: %s\n", qPrintable(s.error));
        std::fflush(stderr);
    });
    QObject::connect(&control.Osc(), &remote::OscService::StateChanged, &app, [](const remote::OscService::Status& s) {
        if (s.listening)
            std::fprintf(stderr, "OSC on %s\n", qPrintable(s.url));
        else if (!s.error.isEmpty())
            std::fprintf(stderr, "OSC off: %s\n", qPrintable(s.error));
        std::fflush(stderr);
    });
    const std::unique_ptr<StallProbe> probe = StallProbe::FromEnvironment();
    run.Start();
    app.exec();
    if (probe) std::fprintf(stderr, "%s\n", probe->Summary().c_str());
    return run.ExitCode();
}

constexpr const char* kNoDisplay = "no display: run with -headless to use it without a window\n";

// Whether the toolkit has a display to open. Without a platform chosen
// (QT_QPA_PLATFORM, -platform) it opens the X or Wayland display named in
// the environment; with none named there is nothing to open.
bool DisplayNamed(int argc, char** argv) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) return true;
    return false;
}

// While the window's application object is made: a display that is named
// but cannot be opened ends the toolkit with a fatal message and an abort;
// the run ends with the same line and status as with no display at all.
QtMessageHandler g_previousHandler = nullptr;
void NoDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_previousHandler) g_previousHandler(type, context, message);
}

// -checkupdates: the Updates window's check without the window or an
// adapter; the findings on stdout, the failures on stderr.
int RunUpdateCheck(int argc, char** argv, const std::vector<std::string>& args) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TOV Device Interface"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvik Engineering"));
    for (const std::string& line : CommandLineWarnings(args)) std::fprintf(stderr, "%s\n", line.c_str());
    const std::string libraryName = GetStringArg(args, "library");
    const InstalledLibrary installed = InstalledLibraryFromName(libraryName);
    UpdateChecker checker(ReadUpdateServerSettings(Prefs::Settings::RetrieveSettings()), installed);
    QObject::connect(&checker, &UpdateChecker::Finished, &app, [&](const UpdateCheckState& state) {
        const UpdateReport report = ReportFindings(state, installed, !libraryName.empty(), GetApplicationVersion());
        std::fputs(report.out.c_str(), stdout);
        std::fputs(report.err.c_str(), stderr);
        std::fflush(stdout);
        app.exit(report.exitCode);
    });
    checker.CheckForUpdates();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    {
        // Answered before the windowing system is needed at all.
        std::vector<std::string> raw(argv + 1, argv + argc);
        switch (EarlyRequestOf(raw)) {
            case EarlyRequest::Help:
                std::fputs(CommandLineUsage("tov-device-interface").c_str(), stdout);
                return 0;
            case EarlyRequest::Version:
                // The same text as the About box.
                std::printf("tov-device-interface %s\n", GetApplicationVersion().c_str());
                return 0;
            case EarlyRequest::None:
                break;
        }
    }
    {
        std::vector<std::string> raw(argv + 1, argv + argc);
        if (InArguments(raw, "checkupdates")) return RunUpdateCheck(argc, argv, raw);
        if (InArguments(raw, "headless")) return RunWithoutWindow(argc, argv, raw);
    }
    if (!DisplayNamed(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    g_previousHandler = qInstallMessageHandler(NoDisplayHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    QApplication::setApplicationName(QStringLiteral("TOV Device Interface"));
    QApplication::setOrganizationName(QStringLiteral("Tarvik Engineering"));
    QApplication::setApplicationVersion(QStringLiteral(TOV_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("example.tarvikengineering.TovDeviceInterface"));
    // The window closes through its own shut-down, never because a secondary
    // window was the last one left.
    QApplication::setQuitOnLastWindowClosed(false);
    pthread_setname_np(pthread_self(), "UI Thread");

    std::vector<std::string> args;
    // The toolkit has taken its own options out of argv by now.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    for (const std::string& line : CommandLineWarnings(args)) std::fprintf(stderr, "%s\n", line.c_str());

    // The window's close puts itself off while start-up or a search is still
    // on the stack, so a signal closes it straight away, wherever the event
    // loop that saw the signal runs.
    QPointer<TOVLensController::MainForm> window;
    bool terminationRequested = false;
    if (InstallSignalPipe()) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {}
            terminationRequested = true;
            CloseOpenDialogs(window);
            if (window) window->CloseForTermination();
        });
    }

    TOVLensController::MainForm* mainForm = nullptr;
    try {
        mainForm = new TOVLensController::MainForm(args);
    } catch (const std::exception& e) {
        // The window and its engine are gone with the exception; nothing is
        // left to run.
        std::fprintf(stderr, "tov-device-interface: start-up failed: %s\n", e.what());
        return 1;
    }
    window = mainForm;
    auto freed = std::make_unique<TOVLensController::FreeDSender>(mainForm->Core(), args);
    QObject::connect(mainForm, &TOVLensController::MainForm::ShutDownFinished, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // Start-up begins once the loop runs, with the window already shown.
    mainForm->show();
    if (terminationRequested) mainForm->CloseForTermination();

    const std::unique_ptr<StallProbe> probe = StallProbe::FromEnvironment();
    app.exec();
    if (probe) std::fprintf(stderr, "%s\n", probe->Summary().c_str());
    freed.reset();
    delete mainForm;
    return 0;
}
