#pragma once
// tov-cli's command line read into the control API message it sends (or the
// events it watches for), and the reply turned into what it prints. Pure;
// table-tested in tests/cli/test_cliarguments.cpp.
//
//   tov-cli [--url ws://HOST:PORT] [--token-file FILE] [--timeout SECONDS] COMMAND [ARGUMENT...]
//
//   focus RAW | DISTANCE (2.5m, 250cm, 8ft, 8.2') | inf
//   aperture F (5.6, f/5.6, f5.6) | position N
//   zoom N
//   preset recall|store focus|aperture
//   sync | identify | state
//   watch [EVENT...]        events as JSON lines until interrupted
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

struct CliRequest {
    // The message to send (without the token); empty for watch.
    QJsonObject message;
    bool watch = false;
    QStringList events;  // watch: only these events; empty: all
    std::optional<QString> url;
    std::optional<QString> tokenFile;
    int timeoutSeconds = 10;
    bool help = false;
    bool version = false;
    QString error;  // set: the arguments cannot be used (say it, show the usage)
};

CliRequest ParseCliArguments(const QStringList& args);
QString CliUsage();

// What the program prints for a reply: the reply's fields for identify and
// state (indented JSON), a short line for the moves. The exit status: 0
// carried out, 1 refused or failed.
struct CliOutcome {
    QString out;  // stdout
    QString err;  // stderr
    int exitCode = 0;
};
CliOutcome OutcomeOf(const QJsonObject& reply);

}  // namespace cli
