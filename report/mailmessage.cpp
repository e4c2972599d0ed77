#include "report/mailmessage.h"

namespace report {

namespace {

QString SingleLine(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

bool IsPlainAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
    return true;
}

}  // namespace

bool IsUsableAddress(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1) return false;
    for (const QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char('\\'))
            return false;
    return true;
}

QByteArray EncodeHeaderText(const QString& text) {
    const QString line = SingleLine(text);
    if (IsPlainAscii(line)) return line.toLatin1();
    // Encoded words of at most 75 characters; each holds whole characters.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        QString one(line.at(i));
        if (line.at(i).isHighSurrogate() && i + 1 < line.size()) one += line.at(++i);
        const QByteArray bytes = one.toUtf8();
        if (chunk.size() + bytes.size() > 45) flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray ComposeMessage(const MailMessage& m, const QDateTime& date, const QByteArray& messageId) {
    QByteArray out;
    const QByteArray crlf("\r\n");
    out += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + crlf;
    QByteArray from = m.fromAddress.toLatin1();
    if (!m.fromName.trimmed().isEmpty()) {
        const QString name = SingleLine(m.fromName.trimmed());
        QByteArray shown;
        if (IsPlainAscii(name)) {
            QString quoted = name;
            quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
            shown = '"' + quoted.toLatin1() + '"';
        } else {
            shown = EncodeHeaderText(name);
        }
        from = shown + " <" + from + ">";
    }
    out += "From: " + from + crlf;
    out += "To: <" + m.to.toLatin1() + ">" + crlf;
    out += "Subject: " + EncodeHeaderText(m.subject) + crlf;
    out += "Message-ID: <" + messageId + ">" + crlf;
    out += "MIME-Version: 1.0" + crlf;
    out += "Content-Type: text/plain; charset=UTF-8" + crlf;
    out += "Content-Transfer-Encoding: base64" + crlf;
    out += QByteArray(kSentByAppHeader) + ": true" + crlf;
    out += crlf;
    const QByteArray body = m.body.toUtf8().toBase64();
    for (qsizetype at = 0; at < body.size(); at += 76) out += body.mid(at, 76) + crlf;
    return out;
}

}  // namespace report
