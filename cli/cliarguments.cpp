/*
 * Turns the command line into a JSON message for the control server, and the server's reply into
 * text and an exit status. ParseCliArguments first takes out the options and gathers the remaining
 * words, then reads the first of these as the command and checks its arguments. Bad input is
 * reported through the request's error field, and the first error ends the parsing. OutcomeOf
 * works on the reply alone and shares no state with the parser, so both can be called without a
 * connection.
 */
#include "cli/cliarguments.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace cli {

namespace {

// A whole number, and nothing else.
std::optional<int> Integer(const QString& text) {
    // toInt also fails on a number that does not fit an int, so 99999999999 is refused rather than
    // wrapped.
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return d;
}

// "2.5m", "250cm", "8ft", "8'" as metres or feet; "inf".
bool ReadFocus(const QString& value, QJsonObject& m, QString& error) {
    // Lowercasing here lets "2.5M" and "INF" match the lowercase comparisons and pattern below.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("inf") || v == QLatin1String("infinity") || v == QStringLiteral("\u221E")) {
        m.insert("infinity", true);
        return true;
    }
    // Tried before the distance: a bare "8" is a raw position, never 8 metres. A bare "2.5" fails
    // here and, having no unit, fails the pattern too.
    if (const std::optional<int> raw = Integer(v)) {
        m.insert("raw", *raw);
        return true;
    }
    // The pattern has no sign, so negative distances are refused. ".5m" and "8 ft" match; "2.m"
    // does not, since a digit must come right before the unit or the space.
    static const QRegularExpression distance(QStringLiteral("^([0-9]*\\.?[0-9]+)\\s*(m|cm|mm|ft|')$"));
    const QRegularExpressionMatch match = distance.match(v);
    if (!match.hasMatch()) {
        error = QStringLiteral("focus takes a raw position (0-16383), a distance (2.5m, 250cm, 8ft) or inf");
        return false;
    }
    const double n = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // Feet are sent as given under their own key; metric units are all brought to metres: 250cm
    // gives 250 / 100 = 2.5, 1500mm gives 1500 / 1000 = 1.5.
    if (unit == QLatin1String("ft") || unit == QLatin1String("'"))
        m.insert("feet", n);
    else
        m.insert("metres", unit == QLatin1String("m") ? n : unit == QLatin1String("cm") ? n / 100 : n / 1000);
    return true;
}

}  // namespace

QString CliUsage() {
    return QStringLiteral(
        "Usage: tov-cli [--url ws://HOST:PORT] [--token-file FILE] [--timeout SECONDS] COMMAND [ARGUMENT...]\n"
        "Drives a running tov-device-interface through its control server (-control PORT, or the preferences).\n"
        "Commands:\n"
        "  focus RAW|DISTANCE|inf    raw position 0-16383, or 2.5m, 250cm, 8ft (needs the lens's focus scale)\n"
        "  aperture F|position N     f-number (5.6, f/5.6), or quarter stops from the widest\n"
        "  zoom N                    power zoom position 0-65535\n"
        "  preset recall|store focus|aperture\n"
        "  sync                      read the lens's focus position again\n"
        "  identify                  the adapter and the lens, as JSON\n"
        "  state                     every position and the connection, as JSON\n"
        "  watch [EVENT...]          events (focus, aperture, zoom, lens, device, progress) as JSON lines\n"
        "Options:\n"
        "  --url URL                 the server (default: the token file's second line)\n"
        "  --token-file FILE         default: $XDG_RUNTIME_DIR/tov-device-interface/control\n"
        "  --timeout SECONDS         how long to wait for the server (default 10)\n"
        "  -h, --help, --version\n"
        "Exit status: 0 done, 1 refused by the program, 2 no connection or bad arguments.\n");
}

// Options may stand before or after the command, because the other words are collected apart:
// "focus 2.5m --timeout 5" works. Only words starting with "--" are refused as unknown options, so
// "-5" reaches the command as an argument.
CliRequest ParseCliArguments(const QStringList& all) {
    CliRequest r;
    QStringList args;
    for (int i = 0; i < all.size(); ++i) {
        const QString& a = all[i];
        // Takes the word after the option and moves the loop's own index past it, so that it is
        // not read again as an argument. The word is taken whatever it looks like: "--url --help"
        // makes "--help" the address.
        const auto value = [&](std::optional<QString>& into) {
            if (i + 1 >= all.size()) {
                r.error = a + QStringLiteral(" needs a value");
                return;
            }
            into = all[++i];
        };
        // Returns at once, so nothing after -h or --help is checked; an error in an earlier word
        // has already ended the loop.
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            r.help = true;
            return r;
        }
        if (a == QLatin1String("--version")) {
            r.version = true;
            return r;
        }
        if (a == QLatin1String("--url")) {
            value(r.url);
        } else if (a == QLatin1String("--token-file")) {
            value(r.tokenFile);
        } else if (a == QLatin1String("--timeout")) {
            std::optional<QString> t;
            value(t);
            // A missing value leaves t empty and so n empty, which lands in the same error as
            // "abc", 0 or a negative number.
            const std::optional<int> n = t ? Integer(*t) : std::nullopt;
            if (!n || *n <= 0) r.error = QStringLiteral("--timeout takes a number of seconds above 0");
            if (n) r.timeoutSeconds = *n;
        } else if (a.startsWith(QLatin1String("--"))) {
            r.error = QStringLiteral("unknown option ") + a;
        } else {
            args << a;
        }
        if (!r.error.isEmpty()) return r;
    }
    if (args.isEmpty()) {
        r.error = QStringLiteral("no command given");
        return r;
    }
    const QString cmd = args.takeFirst();
    QJsonObject& m = r.message;
    // Checks the count of words left after the command was taken off, and sets the error itself,
    // so callers only have to stop.
    const auto arity = [&](int n) {
        if (args.size() == n) return true;
        r.error = QStringLiteral("%1 takes %2 argument(s)").arg(cmd).arg(n);
        return false;
    };
    if (cmd == QLatin1String("focus")) {
        if (!arity(1)) return r;
        m.insert("cmd", cmd);
        if (!ReadFocus(args[0], m, r.error)) m = {};
    } else if (cmd == QLatin1String("aperture")) {
        m.insert("cmd", cmd);
        // The two-word form is recognised first; anything else must be a single f-number.
        if (args.size() == 2 && args[0] == QLatin1String("position")) {
            const std::optional<int> p = Integer(args[1]);
            if (p)
                m.insert("position", *p);
            else
                r.error = QStringLiteral("aperture position takes a whole number");
        } else if (arity(1)) {
            // "f/" has to be tested before "f": stripping only the letter from "f/5.6" would leave
            // "/5.6", which is no number. "F5.6" and "5.6" both end as 5.6.
            QString f = args[0].toLower();
            if (f.startsWith(QLatin1String("f/")))
                f = f.mid(2);
            else if (f.startsWith(QLatin1Char('f')))
                f = f.mid(1);
            const std::optional<double> n = Number(f);
            if (n)
                m.insert("f", *n);
            else
                r.error = QStringLiteral("aperture takes an f-number (5.6, f/5.6) or position N");
        }
    } else if (cmd == QLatin1String("zoom")) {
        if (!arity(1)) return r;
        const std::optional<int> p = Integer(args[0]);
        if (!p) {
            r.error = QStringLiteral("zoom takes a whole number (0-65535)");
            return r;
        }
        m.insert("cmd", cmd);
        m.insert("position", *p);
    } else if (cmd == QLatin1String("preset")) {
        // The action and the kind are passed on as typed; only their count is checked here.
        if (!arity(2)) return r;
        m.insert("cmd", cmd);
        m.insert("action", args[0]);
        m.insert("kind", args[1]);
    } else if (cmd == QLatin1String("sync") || cmd == QLatin1String("identify") || cmd == QLatin1String("state")) {
        if (!arity(0)) return r;
        m.insert("cmd", cmd);
    } else if (cmd == QLatin1String("watch")) {
        static const QStringList kEvents{"focus", "aperture", "zoom", "lens", "device", "progress"};
        // Names must match exactly, in lower case. With no names the loop does nothing and the
        // empty list stands for every event.
        for (const QString& e : args)
            if (!kEvents.contains(e)) {
                r.error = QStringLiteral("watch: no event named ") + e + QStringLiteral(" (") +
                          kEvents.join(QStringLiteral(", ")) + QLatin1Char(')');
                return r;
            }
        r.watch = true;
        r.events = args;
        // Watching still sends a message, a "hello"; the chosen event names are not in it, as main
        // filters the events on arrival.
        m.insert("cmd", "hello");
    } else {
        r.error = QStringLiteral("unknown command ") + cmd;
    }
    // Some branches fill in "cmd" before their arguments are checked. Clearing here keeps the rule
    // that a request with an error carries no message.
    if (!r.error.isEmpty()) r.message = {};
    return r;
}

CliOutcome OutcomeOf(const QJsonObject& reply) {
    CliOutcome o;
    if (reply.value("type").toString() == QLatin1String("error")) {
        // The three-argument arg() replaces all the places in one pass, so a "%1" inside the
        // server's text is printed as it is.
        o.err =
            QStringLiteral("tov-cli: %1 refused (%2): %3\n")
                .arg(reply.value("cmd").toString(), reply.value("code").toString(), reply.value("message").toString());
        o.exitCode = 1;
        return o;
    }
    const QString cmd = reply.value("cmd").toString();
    QJsonObject fields = reply;
    // Drops the protocol's own fields, leaving what the user asked for. A focus reply left with
    // only raw 8000 prints as focus {"raw":8000}; a move with nothing left prints nothing and
    // still exits with 0.
    for (const char* k : {"v", "type", "cmd", "ok", "id"}) fields.remove(QLatin1String(k));
    if (cmd == QLatin1String("state") || cmd == QLatin1String("identify"))
        o.out = QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Indented));
    else if (!fields.isEmpty())
        o.out = cmd + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)) +
                QLatin1Char('\n');
    return o;
}

}  // namespace cli
