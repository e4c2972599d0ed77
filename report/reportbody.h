#pragma once
// The support report as text: its types and subjects, and the body composed
// from a snapshot of what the program shows at the moment of sending. The
// body is a pure function of that snapshot, so a test can compare it byte
// for byte and the window, the review and the mail all get the same text.
#include <QString>
#include <QStringList>

namespace report {

// The report types in the order the window lists them.
enum class ReportType { FeatureRequest = 0, BugReport = 1, LensReport = 2, GeneralIssue = 3 };
inline constexpr int kReportTypeCount = 4;

// "Feature Request", "Bug Report", "Lens Report", "General Issue"; empty
// outside the range.
QString ReportTypeText(int type);
QStringList ReportTypeTexts();
// The summary suggestions offered in the window, in their order.
QStringList SummarySuggestions();
// The comment box's starting text; left as it is it counts as no comment.
QString CommentPlaceholder();

// The mail subject of a report of `type`. Only the lens report names the lens
// and the summary: "PC App - Lens Report " then "- " + name and "- " + summary
// for each that is not empty.
QString ReportSubject(int type, const QString& lensName, const QString& summary);

// A label of the body padded with blanks to 20 characters, then ": ".
QString Label(const QString& name);

// The adapter's identity as its status boxes show it.
struct DeviceTexts {
    QString library;  // "Detected Unit": a library name or a status text
    QString hwRev;
    QString bootloaderRev;
    QString serialNumber;
};

// Everything the body is made of, taken at one moment.
struct ReportSnapshot {
    QString appVersion;
    int type = 0;
    // Finished lines of the computer's information, each with its CR LF.
    QString systemInfo;
    DeviceTexts device;
    bool includeLensInfo = false;
    QString lensName;
    QString summary;
    QString comments;
    // The lens data section as it goes into the body (plain note or cipher
    // text); only used with includeLensInfo.
    QString lensData;
};

QString ComposeBody(const ReportSnapshot& snapshot);

// The lens names offered in the window from the lens list's lines: every
// non-empty line, cut before its first "::", in file order.
QStringList LensNamesFromList(const QStringList& lines);

}  // namespace report
