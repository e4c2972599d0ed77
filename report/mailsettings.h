#pragma once
// Where and how reports are mailed, from the application settings. The
// account's password is never a setting: it comes from the desktop's secret
// store or from the user (report/mailpassword.h).
#include <QString>

#include "app/appsettings.h"

namespace report {

namespace key {
inline constexpr const char* SupportMailServer = "SupportMailServer";
inline constexpr const char* SupportMailPort = "SupportMailPort";
inline constexpr const char* SupportAddress = "SupportAddress";
inline constexpr const char* SupportMailAccount = "SupportMailAccount";
inline constexpr const char* SupportSender = "SupportSender";
// What the user last typed as the report's sender; empty: guessed anew.
inline constexpr const char* ReportSenderName = "ReportSenderName";
inline constexpr const char* ReportSenderAddress = "ReportSenderAddress";
}  // namespace key

inline constexpr const char* kDefaultMailServer = "smtp.tarvikengineering.example";
inline constexpr int kDefaultMailPort = 587;
inline constexpr const char* kDefaultSupportAddress = "support@tarvikengineering.example";
inline constexpr const char* kDefaultSender = "pc-app-user@tarvikengineering.example";

struct MailSettings {
    QString server;
    int port = kDefaultMailPort;
    QString recipient;
    QString account;  // empty: the server takes the message without a login
    QString defaultSender;
    // CA certificates (PEM) trusted beside the system's ("TrustedCertificates",
    // shared with the update checker); empty: the system's alone.
    QString trustedCertificates;
};

// The settings, each empty or unreadable one at its default.
MailSettings MailSettingsFrom(const SettingsDictionary& settings);

}  // namespace report
