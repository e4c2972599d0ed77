#pragma once
// The update check without a window (-checkupdates): the library named on
// the command line, and the findings as lines with an exit code for scripts.
#include <string>
#include <string_view>

#include "update/updatechecker.h"

struct UpdateReport {
    std::string out;  // one "key: value" line per finding
    std::string err;  // the status text of every check that failed
    // 0 nothing newer, 1 something newer, 2 a check failed. The library
    // counts only when `libraryKnown` (without one every listed library
    // would count as newer).
    int exitCode = 0;
};
UpdateReport ReportFindings(const UpdateCheckState& state, const InstalledLibrary& installed, bool libraryKnown,
                            std::string_view ownVersion);
