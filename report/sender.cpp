/*
 * Collects what the system knows about the user and picks a name and a mail address from it.
 * ReadUserSources does the reading of the passwd entry, git files and environment; LikelyUserName
 * and LikelyUserEmail only choose among the values handed to them. The two Get functions join both
 * steps and read everything anew on each call.
 */
#include "report/sender.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace report {

namespace {

QString ReadText(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty text, which GitConfigEmail takes as setting no
    // address.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// A git value: quotes removed, an unquoted comment cut off.
QString GitValue(const QString& raw) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char('#') || c == QLatin1Char(';'))) {
            break;
        } else if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            // The character after a backslash is taken literally, so an escaped quote neither
            // opens nor closes a quoted part.
            out += raw.at(++i);
        } else {
            out += c;
        }
    }
    // The raw value ' "a;b" ; note' gives 'a;b': the first semicolon is quoted, the second ends
    // the value.
    return out.trimmed();
}

}  // namespace

QString FullNameFromGecos(const QString& gecos, const QString& loginName) {
    // "& Example,Room 1" with the login name "ann" gives "Ann Example".
    QString name = gecos.section(QLatin1Char(','), 0, 0).trimmed();
    if (name.contains(QLatin1Char('&'))) {
        QString capitalised = loginName;
        if (!capitalised.isEmpty()) capitalised[0] = capitalised.at(0).toUpper();
        name.replace(QLatin1Char('&'), capitalised);
    }
    return name;
}

QString GitConfigEmail(const QString& text) {
    QString email;
    bool inUser = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QString section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
            // The whole section name must match, so a subsection such as [user "x"] is not taken
            // for [user].
            inUser = section.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inUser) continue;
        // Splits at the first "=" only; further ones belong to the value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).trimmed().compare(QLatin1String("email"), Qt::CaseInsensitive) == 0)
            email = GitValue(line.mid(eq + 1));
    }
    return email;
}

UserSources ReadUserSources() {
    UserSources s;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A return of 0 with a null result means there is no such entry, so both are tested. The
    // entry's strings lie in the buffer and are copied into QStrings before it goes.
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        s.loginName = QString::fromLocal8Bit(found->pw_name);
        if (found->pw_gecos) s.fullName = FullNameFromGecos(QString::fromLocal8Bit(found->pw_gecos), s.loginName);
    }
    // Without a passwd entry the environment names the user; USER is used only when LOGNAME is not
    // set.
    if (s.loginName.isEmpty()) s.loginName = qEnvironmentVariable("LOGNAME", qEnvironmentVariable("USER"));
    // git reads its XDG file first and ~/.gitconfig after it: the later wins.
    const QString home = QDir::homePath();
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.isEmpty()) xdg = home + QStringLiteral("/.config");
    for (const QString& path : {xdg + QStringLiteral("/git/config"), home + QStringLiteral("/.gitconfig")}) {
        const QString email = GitConfigEmail(ReadText(path));
        // A file that sets no address leaves the one from the file before it in place.
        if (!email.isEmpty()) s.gitEmail = email;
    }
    s.envEmail = qEnvironmentVariable("EMAIL");
    return s;
}

QString LikelyUserName(const UserSources& s) {
    if (!s.fullName.trimmed().isEmpty()) return s.fullName.trimmed();
    if (!s.loginName.trimmed().isEmpty()) return s.loginName.trimmed();
    return QStringLiteral("Unknown PC App User");
}

QString LikelyUserEmail(const UserSources& s, const QString& defaultSender) {
    for (const QString& candidate : {s.gitEmail, s.envEmail})
        if (!candidate.trimmed().isEmpty()) return candidate.trimmed();
    return defaultSender.trimmed();
}

QString GetLikelyUserName() { return LikelyUserName(ReadUserSources()); }
QString GetLikelyUserEmail(const QString& defaultSender) { return LikelyUserEmail(ReadUserSources(), defaultSender); }

}  // namespace report
