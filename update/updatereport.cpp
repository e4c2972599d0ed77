/*
 * Turns the finished check's state into text for a script: findings as lines for output, failures
 * as lines for errors, and an exit code. The status texts come from the same functions for both
 * outputs, so a failed check's text appears in each. Nothing is fetched or printed here.
 */
#include "update/updatereport.h"

#include "update/versionrules.h"

namespace {

// NotOnServer is not a failure: a library the server does not list leaves the exit code to the
// application's result.
bool Failed(CheckStatus s) {
    switch (s) {
        case CheckStatus::NotReachable:
        case CheckStatus::Corrupt:
        case CheckStatus::NotTrusted:
        case CheckStatus::Failed:
        case CheckStatus::ServerRefused:
            return true;
        default:
            return false;
    }
}

}  // namespace

UpdateReport ReportFindings(const UpdateCheckState& s, const InstalledLibrary& installed, bool libraryKnown,
                            std::string_view ownVersion) {
    UpdateReport r;
    const auto line = [&r](const std::string& key, const std::string& value) { r.out += key + ": " + value + "\n"; };
    line("application current", std::string(ownVersion));
    if (!s.appVersion.isEmpty()) line("application newest", s.appVersion.toStdString());
    line("application status", AppStatusText(s.appStatus));
    if (libraryKnown) {
        // An unknown revision prints as "?" and drops the letter, which means nothing without its
        // number.
        line("library current",
             installed.baseName + " " +
                 (installed.revision < 0 ? std::string("?") : std::to_string(installed.revision) + installed.letter));
    }
    if (s.library.offered)
        line("library newest", (s.library.libraryName + ' ' + s.library.VersionText()).toStdString());
    if (!s.library.fileName.isEmpty()) line("library file", s.library.fileName.toStdString());
    line("library status", LibraryStatusText(s.libraryStatus));

    const bool appFailed = Failed(s.appStatus);
    const bool libFailed = Failed(s.libraryStatus);
    const auto failure = [&r](const std::string& what, const std::string& text, const QString& why) {
        r.err += what + ": " + text + (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")") + "\n";
    };
    if (appFailed) failure("application", AppStatusText(s.appStatus), s.appError);
    if (libFailed) failure("library", LibraryStatusText(s.libraryStatus), s.libraryError);
    // A failure outranks a find: a newer application beside an unreachable library file gives 2,
    // not 1. A failed library check counts even when no library is known.
    if (appFailed || libFailed)
        r.exitCode = 2;
    else if (s.appStatus == CheckStatus::Newer || (libraryKnown && s.libraryStatus == CheckStatus::Newer))
        r.exitCode = 1;
    return r;
}
