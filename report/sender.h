#pragma once
// Who a report is from, guessed from the user's own account and mail
// configuration: the passwd entry's full name or the login name, and the
// address git is configured with, the EMAIL variable, or the configured
// default sender. The window shows both for the user to correct.
#include <QString>

namespace report {

struct UserSources {
    QString loginName;
    QString fullName;  // the passwd entry's full name (its first comma field)
    QString gitEmail;  // user.email of the user's git configuration
    QString envEmail;  // $EMAIL
};

UserSources ReadUserSources();

// The full name of a passwd comment field: its first comma-separated part,
// "&" standing for the login name with a capital first letter.
QString FullNameFromGecos(const QString& gecos, const QString& loginName);
// user.email of a git configuration text; empty when it sets none. Later
// settings win, as git reads them.
QString GitConfigEmail(const QString& text);

// The full name, else the login name, else "Unknown PC App User"; trimmed.
QString LikelyUserName(const UserSources& sources);
// git's address, else $EMAIL, else `defaultSender`; trimmed.
QString LikelyUserEmail(const UserSources& sources, const QString& defaultSender);

QString GetLikelyUserName();
QString GetLikelyUserEmail(const QString& defaultSender);

}  // namespace report
