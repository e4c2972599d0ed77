#pragma once
// The control API's token: made from the system's random source when the
// server first starts in a run, written where only the user can read it
// (the user's runtime directory, $XDG_RUNTIME_DIR, a folder of its own with
// mode 0700, the file 0600), with the address a client reaches the server
// at; removed when the server stops. Clients (tov-cli, a script) read it
// from there; the token itself never goes to a log.
//
// File: tov-device-interface/control in the runtime directory, two lines:
//   <token: 64 hexadecimal digits>
//   ws://<address>:<port>
#include <QString>

#include <optional>

namespace remote {

// 32 bytes from the system's random source, as hexadecimal digits.
QString MakeToken();

// The runtime directory: $XDG_RUNTIME_DIR, else the one Qt makes for the
// user (/tmp/runtime-<user>, mode 0700). Empty when there is none.
QString RuntimeDirectory();
// Where the token file lives in `runtimeDirectory`.
QString TokenFilePath(const QString& runtimeDirectory = RuntimeDirectory());

// Writes the file whole (a reader never sees half of it) with mode 0600 in
// its folder of mode 0700, refusing a folder or file that is a symbolic link
// or owned by another user. False with the reason in `error`.
bool WriteTokenFile(const QString& path, const QString& token, const QString& url, QString* error);
// Removes the file when it still holds `token` (another run may have
// written its own since).
void RemoveTokenFile(const QString& path, const QString& token);

struct TokenFile {
    QString token;
    QString url;
};
// Reads the file; none when it is missing or holds no token. `error` says why.
std::optional<TokenFile> ReadTokenFile(const QString& path, QString* error = nullptr);

}  // namespace remote
