// tov-cli: a small client of the control API of a running
// tov-device-interface (cli/cliarguments.h has the commands). It reads the
// token and the server's address from the token file the program keeps in
// the user's runtime directory, sends one command and prints the reply, or
// with "watch" prints the events as JSON lines until interrupted.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>

#include "cli/cliarguments.h"
#include "remote/tokenfile.h"

namespace {

// Flushes after each text, so that watched events reach a pipe or a file as they come instead of
// waiting in the buffer.
void Print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

}  // namespace

// Settles everything that needs no connection first, then lets the socket's signals drive the
// rest. The handlers capture main's locals by reference, which holds because those locals outlive
// app.exec().
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const cli::CliRequest request = cli::ParseCliArguments(app.arguments().mid(1));
    if (request.help) {
        Print(stdout, cli::CliUsage());
        return 0;
    }
    if (request.version) {
        Print(stdout, QStringLiteral("tov-cli %1\n").arg(QStringLiteral(TOV_SHOWN_VERSION)));
        return 0;
    }
    if (!request.error.isEmpty()) {
        Print(stderr, QStringLiteral("tov-cli: %1\n\n").arg(request.error) + cli::CliUsage());
        return 2;
    }

    // Read even when --url is given, because the token comes from this file too.
    const QString path = request.tokenFile.value_or(remote::TokenFilePath());
    QString why;
    const std::optional<remote::TokenFile> file = remote::ReadTokenFile(path, &why);
    if (!file) {
        Print(stderr, QStringLiteral("tov-cli: no token: %1 (is the control server on? -control PORT or the "
                                     "preferences)\n")
                          .arg(why));
        return 2;
    }
    const QString url = request.url.value_or(file->url);
    if (url.isEmpty()) {
        Print(stderr, QStringLiteral("tov-cli: %1 names no server; give --url\n").arg(path));
        return 2;
    }

    QWebSocket socket;
    // Stays 2 until a reply other than a watch's acceptance sets it.
    int exitCode = 2;
    bool answered = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // One deadline covers both connecting and waiting for the reply. The first reply stops it, so
    // an accepted watch can run for any length of time.
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] {
        Print(stderr, QStringLiteral("tov-cli: no answer from %1 within %2 s\n").arg(url).arg(request.timeoutSeconds));
        app.exit(2);
    });
    // Sent only once the connection stands. The version, id and token are added to a copy here, so
    // the parsed request never holds the token.
    QObject::connect(&socket, &QWebSocket::connected, &app, [&] {
        QJsonObject message = request.message;
        message.insert("v", 1);
        message.insert("id", 1);
        message.insert("token", file->token);
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &app, [&](const QString& text) {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = m.value("type").toString();
        // Events can arrive before the reply, so they neither count as the answer nor stop the
        // deadline. Without watch they are dropped.
        if (type == QLatin1String("event")) {
            if (request.watch && (request.events.isEmpty() || request.events.contains(m.value("event").toString())))
                Print(stdout, text + QLatin1Char('\n'));
            return;
        }
        if (answered) return;
        answered = true;
        deadline.stop();
        const cli::CliOutcome o = cli::OutcomeOf(m);
        // Leaves the socket open and exitCode at 2; a refused watch goes on below, prints the
        // error and closes.
        if (request.watch && o.exitCode == 0) return;  // let in: the events follow
        Print(stdout, o.out);
        Print(stderr, o.err);
        exitCode = o.exitCode;
        // Closing leads to the disconnected handler, which ends the event loop with the exit
        // status.
        socket.close();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &app, [&] {
        if (!answered)
            Print(stderr, QStringLiteral("tov-cli: %1: %2\n").arg(url, socket.errorString()));
        else if (request.watch && exitCode != 1)
            Print(stderr, QStringLiteral("tov-cli: the server closed\n"));
        // An answered command returns its own 0 or 1. A watch returns 1 if it was refused and 2 if
        // the connection ended later; with no answer at all the result is 2.
        app.exit(answered && !request.watch ? exitCode : (exitCode == 1 ? 1 : 2));
    });
    // Started before open(), so that the time spent connecting counts as well.
    deadline.start(request.timeoutSeconds * 1000);
    socket.open(QUrl(url));
    return app.exec();
}
