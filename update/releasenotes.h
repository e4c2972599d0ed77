#pragma once
// The release notes on the maker's server: where they are and what of the
// answer is shown. The document is the text part of a rich-text document with
// attachments; its one picture is not downloaded, and the group that refers
// to it goes before the text is read.
#include <QString>

#include <optional>
#include <string_view>

#include "update/httpsclient.h"
#include "update/rtfreader.h"

inline constexpr std::string_view kReleaseNotesLoadingText = "Please wait. Loading...";
inline constexpr std::string_view kReleaseNotesErrorText =
    "There was an error while retrieving the release notes from the server.";
// The attachment the document names, and how deep its group is.
inline constexpr std::string_view kReleaseNotesPicture = "tarvik450.bmp";
inline constexpr int kReleaseNotesPictureDepth = 2;

// The document's address under the server's base address.
QString ReleaseNotesAddress(const QString& baseAddress);

// The notes to show, or none for the error text: a failed request, an empty
// body, a picture group whose braces are not found, or a text that is not RTF.
std::optional<rtf::Document> ReleaseNotesFrom(const HttpResponse& response);
