/*
 * Puts the report's texts together from fixed wording and the caller's values, keeping no state
 * between calls. ComposeBody lines up its fields with Label, names the type through ReportTypeText
 * and adds the lens parts only when the snapshot asks for them. ReportSubject uses the same type
 * texts, so subject and body name a report alike.
 */
#include "report/reportbody.h"

namespace report {

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// The comment box gives bare line feeds; the body's lines end in CR LF.
QString WithCrLf(const QString& text) {
    QString t = text;
    // Pairs are reduced first: if single CRs went first, "a\r\nb" would turn into "a\n\nb" and
    // gain an empty line. With only line feeds left, the last step can expand each one.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QLatin1Char('\n'), kCrLf);
    return t;
}
}  // namespace

QString ReportTypeText(int type) {
    const QStringList texts = ReportTypeTexts();
    return type >= 0 && type < texts.size() ? texts.at(type) : QString();
}

// The position in this list is the number of the ReportType, so the order must follow the enum.
QStringList ReportTypeTexts() {
    return {QStringLiteral("Feature Request"), QStringLiteral("Bug Report"), QStringLiteral("Lens Report"),
            QStringLiteral("General Issue")};
}

QStringList SummarySuggestions() {
    return {QStringLiteral("This Lens Rocks!"),
            QStringLiteral("Focus Cannot Be Controlled"),
            QStringLiteral("Aperture Cannot Be Controlled"),
            QStringLiteral("Neither Focus Nor Aperture Can Be Controlled"),
            QStringLiteral("The Lens Causes a Device Reset"),
            QStringLiteral("The Lens Drifts Significantly During Focusing"),
            QStringLiteral("The Lens Stops Moving While Focusing"),
            QStringLiteral("There is a Problem With the Focus Scale"),
            QStringLiteral("The Lens is not Uniquely Detected")};
}

QString CommentPlaceholder() { return QStringLiteral("Type your comments here..."); }

QString ReportSubject(int type, const QString& lensName, const QString& summary) {
    if (type != int(ReportType::LensReport)) return QStringLiteral("PC App - ") + ReportTypeText(type);
    QString subject = QStringLiteral("PC App - Lens Report ");
    if (!lensName.isEmpty()) subject += QStringLiteral("- ") + lensName;
    // The name is followed directly by the next dash: name "X" and summary "Y" give "PC App - Lens
    // Report - X- Y".
    if (!summary.isEmpty()) subject += QStringLiteral("- ") + summary;
    return subject;
}

// "HW Rev" gets 14 blanks before the colon; a name longer than 20 characters is kept whole, not
// cut.
QString Label(const QString& name) { return name.leftJustified(20, QLatin1Char(' ')) + QStringLiteral(": "); }

QString ComposeBody(const ReportSnapshot& s) {
    QString body;
    body += QStringLiteral("User Generated Report from TOV Lens Controller PC Application") + kCrLf + kCrLf;
    body += Label(QStringLiteral("Application Version")) + s.appVersion + kCrLf;
    body += Label(QStringLiteral("Report Type")) + ReportTypeText(s.type) + kCrLf + kCrLf;
    body += QStringLiteral("System Info:") + kCrLf + s.systemInfo;
    // The system information ends in its own CR LF, so these two leave two empty lines before the
    // heading.
    body += kCrLf + kCrLf + QStringLiteral("Device Info:") + kCrLf;
    body += Label(QStringLiteral("Library/Status")) + s.device.library + kCrLf;
    body += Label(QStringLiteral("HW Rev")) + s.device.hwRev + kCrLf;
    body += Label(QStringLiteral("Bootloader Rev")) + s.device.bootloaderRev + kCrLf;
    body += Label(QStringLiteral("Serial Number")) + s.device.serialNumber + kCrLf;
    if (s.includeLensInfo) {
        body += kCrLf + Label(QStringLiteral("Lens Name")) + s.lensName + kCrLf;
        body += Label(QStringLiteral("Lens Summary")) +
                (s.summary.isEmpty() ? QStringLiteral("(None Specified)") : s.summary) + kCrLf;
    }
    body += kCrLf + QStringLiteral("User Comments:") + kCrLf + kCrLf;
    // The comparison is exact: the placeholder with even one character added is sent as a comment.
    const bool noComment = s.comments.isEmpty() || s.comments == CommentPlaceholder();
    body += noComment ? QStringLiteral("(None Specified)") : WithCrLf(s.comments);
    // The lens data goes in as given, without WithCrLf, and ends the body with no line end after
    // it.
    if (s.includeLensInfo) body += kCrLf + kCrLf + kCrLf + QStringLiteral("Lens Data:") + kCrLf + kCrLf + s.lensData;
    return body;
}

QStringList LensNamesFromList(const QStringList& lines) {
    QStringList names;
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        // "A::B::C" gives "A", and a line without "::" is the name itself. Repeated names stay in
        // the list.
        const qsizetype cut = line.indexOf(QStringLiteral("::"));
        names.append(cut < 0 ? line : line.left(cut));
    }
    return names;
}

}  // namespace report
