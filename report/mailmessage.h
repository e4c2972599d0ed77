#pragma once
// A report as an Internet mail message: UTF-8 throughout, the body as plain
// text in base64 (the enciphered lens data is one long line, longer than a
// mail line may be), and a header that marks the program as its sender.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace report {

struct MailMessage {
    QString fromName;
    QString fromAddress;
    QString to;
    QString subject;
    QString body;
};

// The header that tells the maker's side the program sent the message.
inline constexpr const char* kSentByAppHeader = "X-Tarvik-App-Sent";

// Whether `address` can stand in an envelope and a header: one "@" with
// text either side, no blanks, control characters or angle brackets.
bool IsUsableAddress(const QString& address);

// A header value: ASCII text as it is, anything else as UTF-8 encoded words
// folded onto continuation lines. Line breaks in the text become blanks, so
// a typed value can never start a header of its own.
QByteArray EncodeHeaderText(const QString& text);

// The whole message with CR LF line ends, ready for the DATA phase.
QByteArray ComposeMessage(const MailMessage& message, const QDateTime& date, const QByteArray& messageId);

}  // namespace report
