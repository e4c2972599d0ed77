/*
 * Builds the address of the release notes and turns the server's answer into a parsed document.
 */
#include "update/releasenotes.h"

#include "update/updatefiles.h"

QString ReleaseNotesAddress(const QString& baseAddress) {
    return QString::fromStdString(ServerAddress(baseAddress.toStdString(), kReleaseNotesPath));
}

std::optional<rtf::Document> ReleaseNotesFrom(const HttpResponse& response) {
    if (!response.Ok() || response.body.isEmpty()) return std::nullopt;
    // Borrows the response's bytes without copying them; DeleteRTFTag returns a string of its own.
    const std::string_view text(response.body.constData(), static_cast<std::size_t>(response.body.size()));
    const auto cleaned = DeleteRTFTag(text, kReleaseNotesPicture, kReleaseNotesPictureDepth);
    if (!cleaned) return std::nullopt;
    return rtf::Read(*cleaned);
}
