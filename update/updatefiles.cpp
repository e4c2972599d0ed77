/*
 * Turns the text of the version files into findings: a status plus the values to show with it.
 * Both readers start from a status of Failed and return early, so a result names another outcome
 * only once the text has led to it. The installed side is split from the library's name into base
 * name, letter and revision; the base name picks the section of the library file, and the other
 * two are weighed against that section's values. No state is kept between calls.
 */
#include "update/updatefiles.h"

#include <limits>

#include "app/appsettings.h"
#include "base/numbers.h"
#include "update/versionrules.h"

namespace {

// Cuts at the last blank, so "Canon LC-540 Library v19y" gives "Canon LC-540 Library"; a name
// without a blank gives an empty text.
std::string BaseName(std::string_view name) {
    const auto blank = name.rfind(' ');
    return blank == std::string_view::npos ? std::string() : std::string(name.substr(0, blank));
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One quoted value of an entry; a value without its closing quote makes the
// file unreadable (a failure of the "anything else" class).
struct Field {
    QString value;
    bool ok = true;
};
// Keeps an unreadable value apart from one that is readable but empty: the callers leave the
// status at Failed for the first and report an empty address as NotReachable.
Field Read(const QString& entry, const char* key) {
    const auto v = GetFieldFromDictionary(entry, QString::fromLatin1(key));
    return v ? Field{*v, true} : Field{QString(), false};
}

}  // namespace

std::string AppStatusText(CheckStatus status) {
    switch (status) {
        case CheckStatus::None:
            return "";
        case CheckStatus::Contacting:
            return "Contacting Primary Server...";
        case CheckStatus::UpToDate:
            return "Your Application is Up-To-Date";
        case CheckStatus::Newer:
            return "A Newer Version of the Application is Available";
        case CheckStatus::NotReachable:
            return "Could Not Access Application Server";
        case CheckStatus::Corrupt:
            return "The version file on the server is corrupt";
        case CheckStatus::NotTrusted:
            return "Cannot access site via HTTPS";
        case CheckStatus::Failed:
        // ReadApplicationFile never sets NotOnServer, so it shares the general error text here.
        case CheckStatus::NotOnServer:
            return "There Was an Error While Fetching Application Status";
        case CheckStatus::ServerRefused:
            return "The update server is not an HTTPS address";
    }
    return "";
}

std::string LibraryStatusText(CheckStatus status) {
    switch (status) {
        case CheckStatus::None:
            return "";
        case CheckStatus::Contacting:
            return "Contacting Primary Server...";
        case CheckStatus::UpToDate:
            return "Your Library is Up-To-Date";
        case CheckStatus::Newer:
            return "A Newer Version of the Library is Available";
        case CheckStatus::NotReachable:
            return "Could Not Access Library Server";
        case CheckStatus::Corrupt:
            return "The version file on the server is corrupt";
        case CheckStatus::NotTrusted:
            return "Cannot access site via HTTPS";
        case CheckStatus::Failed:
            return "There Was an Error While Fetching Library Status";
        case CheckStatus::NotOnServer:
            return "Your Library is not on the Server (Yet)";
        case CheckStatus::ServerRefused:
            return "The update server is not an HTTPS address";
    }
    return "";
}

AppFileFindings ReadApplicationFile(const QString& text, std::string_view ownVersion) {
    AppFileFindings f;
    const auto at = text.indexOf(QLatin1String("PCTOVDeviceInterface"));
    if (at < 0) return f;  // Failed
    // The entry runs on to the end of the text; unlike a library section it needs no closing mark.
    const QString entry = text.mid(at);
    const Field url = Read(entry, "downloadurl");
    const Field version = Read(entry, "version");
    if (!url.ok || !version.ok) return f;
    if (url.value.isEmpty()) {
        f.status = CheckStatus::NotReachable;
        return f;
    }
    // Stored before the comparison, so a Corrupt result still carries the address and the version
    // text.
    f.downloadUrl = url.value;
    f.version = version.value;
    try {
        // Parts fold in hundreds: "1.2.0" becomes 10200 and beats an own "1.1.12", which is 10112.
        // Equal versions count as up to date.
        f.status =
            CompareVersions(version.value.toStdString(), ownVersion) > 0 ? CheckStatus::Newer : CheckStatus::UpToDate;
    } catch (const VersionFormatError&) {
        f.status = CheckStatus::Corrupt;
    }
    return f;
}

// The number decides first and the letter only breaks a tie. Older also stands for "the same", and
// an unknown revision of -1 loses to every number from 0 up.
LibraryComparison CompareServerLibrary(const QString& numericalVersion, const QString& letterVersion,
                                       const InstalledLibrary& installed) {
    const auto number = ParseDecimalInt(numericalVersion.toStdString());
    if (!number) return LibraryComparison::NotANumber;
    if (letterVersion.size() > 1) return LibraryComparison::LetterTooLong;
    if (*number > installed.revision) return LibraryComparison::Newer;
    if (*number < installed.revision) return LibraryComparison::Older;
    const QString mine = Q(installed.letter);
    // With equal numbers, a server letter beats an installed library that has none: 19a is newer
    // than 19.
    if (mine.isEmpty()) return letterVersion.isEmpty() ? LibraryComparison::Older : LibraryComparison::Newer;
    // Letters compare by character code, so "b" beats "a" but case matters: "a" also beats "Z". A
    // server entry without a letter never beats an installed one at the same number.
    if (mine.size() == 1 && letterVersion.size() == 1 && letterVersion[0].unicode() > mine[0].unicode())
        return LibraryComparison::Newer;
    return LibraryComparison::Older;
}

LibraryFileFindings ReadLibraryFile(const QString& text, const InstalledLibrary& installed) {
    LibraryFileFindings f;
    // The file is searched with underscores for blanks, as in "Canon_LC-540_Library", while
    // libraryName keeps the readable form.
    QString key = Q(ReplaceSpacesWithUnderscores(installed.baseName));
    f.libraryName = Q(installed.baseName);
    if (!text.contains(key)) {
        key = Q(ReplaceSpacesWithUnderscores(kDefaultLibraryName));
        f.libraryName = Q(kDefaultLibraryName);
        if (!text.contains(key)) {
            f.status = CheckStatus::NotOnServer;
            f.libraryName.clear();
            return f;
        }
    }
    const auto start = text.indexOf(key);
    // Ending the section at its own "};" keeps a missing key from being answered by the next
    // library's section.
    const auto end = text.indexOf(QLatin1String("};"), start + key.size());
    if (end < 0) return f;  // Failed: a section must be closed
    const QString section = text.mid(start, end - start);
    const Field number = Read(section, "numericalversion");
    const Field letter = Read(section, "letterversion");
    const Field file = Read(section, "filename");
    const Field url = Read(section, "downloadurl");
    if (!number.ok || !letter.ok || !file.ok || !url.ok) return f;
    if (url.value.isEmpty() || file.value.isEmpty()) {
        f.status = CheckStatus::NotReachable;
        return f;
    }
    // Set before the comparison, so a library whose version turns out Corrupt or malformed is
    // still offered for download.
    f.offered = true;
    f.numericalVersion = number.value;
    f.letterVersion = letter.value;
    f.fileName = file.value;
    f.downloadUrl = url.value;
    switch (CompareServerLibrary(number.value, letter.value, installed)) {
        case LibraryComparison::Newer:
            f.status = CheckStatus::Newer;
            break;
        case LibraryComparison::Older:
            f.status = CheckStatus::UpToDate;
            break;
        case LibraryComparison::NotANumber:
            f.status = CheckStatus::Corrupt;
            break;
        case LibraryComparison::LetterTooLong:
            f.status = CheckStatus::Failed;
            break;
    }
    return f;
}

InstalledLibrary InstalledLibraryFromName(std::string_view name) {
    InstalledLibrary lib;
    // Without a name the default library is looked up, its revision unknown.
    if (name.empty()) {
        lib.baseName = std::string(kDefaultLibraryName);
        return lib;
    }
    // Base name and letter are kept even when the number below cannot be read; the revision then
    // stays at -1.
    lib.baseName = BaseName(name);
    lib.letter = GetLibraryLetterVersionFromName(name);
    if (const auto numbers = GetLibraryNumberVersionFromName(name)) {
        if (numbers->size() == 1)
            lib.revision = numbers->front();
        else if (numbers->at(0) >= 1 && numbers->at(1) >= 0 && numbers->at(1) < 100) {
            // v2.13 gives 100 * (2 - 1) + 13 = 113. A minor below 100 keeps majors from
            // overlapping: v2.99 is 199 and v3.0 is 200. The sum is formed in long long because a
            // large major would overflow an int; a result that does not fit leaves the revision at
            // -1.
            const long long revision = 100LL * (numbers->at(0) - 1) + numbers->at(1);
            if (revision <= std::numeric_limits<int>::max()) lib.revision = static_cast<int>(revision);
        }
    }
    return lib;
}
