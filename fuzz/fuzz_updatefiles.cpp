// The update server's version files, and the library name given on the
// command line: the readers may not crash, and what they offer comes from
// the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/updatefiles.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string name = in.ConsumeRandomLengthString(48);
    const QString text = QString::fromUtf8(in.ConsumeRemainingBytesAsString());

    const AppFileFindings app = ReadApplicationFile(text, "1.1.12");
    if (!app.downloadUrl.isEmpty()) Require(text.contains(app.downloadUrl));
    if (app.status == CheckStatus::Newer || app.status == CheckStatus::UpToDate) Require(!app.downloadUrl.isEmpty());

    InstalledLibrary installed = InstalledLibraryFromName(name);
    installed.deviceConnected = true;
    const LibraryFileFindings lib = ReadLibraryFile(text, installed);
    if (lib.offered) {
        Require(!lib.fileName.isEmpty() && !lib.downloadUrl.isEmpty());
        Require(text.contains(lib.downloadUrl) && text.contains(lib.fileName));
        Require(lib.status != CheckStatus::NotOnServer && lib.status != CheckStatus::NotReachable);
    }
    if (lib.status == CheckStatus::NotOnServer) Require(!lib.offered);
    return 0;
}
