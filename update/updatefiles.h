#pragma once
// The version files on the maker's server and what the update check makes of
// them: where they are, the application's entry, a library's section (with
// the default library when the connected one is not listed), and whether the
// server has something newer. Pure functions; texts in, values out.
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kAppVersionsPath = "products/lens_controller/app_versions/currentversions.txt";
inline constexpr std::string_view kLibraryVersionsPath =
    "products/lens_controller/library_versions/currentversions.txt";
inline constexpr std::string_view kReleaseNotesPath =
    "products/lens_controller/release_notes/Tarvik Release Notes.rtfd/TXT.rtf";
// The default library, offered when the connected library has no section.
inline constexpr std::string_view kDefaultLibraryName = "Canon LC-540 Library";

// The outcome of one check, as its status line shows it.
enum class CheckStatus {
    None,           // not checked yet: the line is empty
    Contacting,     // the check runs
    UpToDate,       // nothing newer on the server
    Newer,          // the server has a newer version (shown in red)
    NotReachable,   // 404, an empty file twice, or an entry without a download address
    Corrupt,        // a version number in the file is not a number
    NotTrusted,     // the server's certificate was refused
    Failed,         // anything else: no connection, other HTTP errors, a malformed file
    NotOnServer,    // the library file lists neither the connected nor the default library
    ServerRefused,  // the configured server address is not https; nothing was fetched
};

std::string AppStatusText(CheckStatus status);
std::string LibraryStatusText(CheckStatus status);

// The connected adapter's library as the window knows it.
struct InstalledLibrary {
    std::string baseName;  // "Canon LC-540 Library"; empty without a device
    int revision = -1;     // numerical revision; -1 when none was read
    std::string letter;    // letter version ("y"), or empty
    bool deviceConnected = false;
};

// The application file, read for the program's own version.
struct AppFileFindings {
    CheckStatus status = CheckStatus::Failed;
    QString downloadUrl;  // "Download" is enabled when not empty
    QString version;      // the server's version; shown once the address is known
};
AppFileFindings ReadApplicationFile(const QString& text, std::string_view ownVersion);

// The library file, read for the connected library.
struct LibraryFileFindings {
    CheckStatus status = CheckStatus::Failed;
    // Set once the section gave a download address and a file name: "Save To
    // Disk" (and, with a device, "Update Device Firmware") are enabled.
    bool offered = false;
    QString libraryName;  // base name of the library offered
    QString numericalVersion;
    QString letterVersion;
    QString fileName;
    QString downloadUrl;

    QString VersionText() const { return numericalVersion + letterVersion; }
};
LibraryFileFindings ReadLibraryFile(const QString& text, const InstalledLibrary& installed);

// Whether the server's library (numerical version, letter version) is newer
// than the installed one, or why the two cannot be compared: the server's
// numerical version is not a decimal integer (a corrupt file), or its letter
// version is longer than one character (a malformed one).
enum class LibraryComparison { Older, Newer, NotANumber, LetterTooLong };
LibraryComparison CompareServerLibrary(const QString& numericalVersion, const QString& letterVersion,
                                       const InstalledLibrary& installed);

// The library an adapter runs, from its name as the adapter reports it
// ("Canon LC-540 Library v19y"): the base name, the letter version and the
// numerical revision its version answer carries (a single number as it is;
// a dotted one, the newer platform's, as 100 * (major - 1) + minor, so v2.13
// is 113). No device counts as connected. An empty name stands for the
// default library with no known revision.
InstalledLibrary InstalledLibraryFromName(std::string_view name);
