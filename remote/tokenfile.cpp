#include "remote/tokenfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace remote {

namespace {

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The folder exists as a real folder of this user with mode 0700, made so
// when it is missing.
bool PrivateFolder(const QString& folder, QString* error) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = folder + QStringLiteral(": ") + SystemError();
        return false;
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        *error = folder + QStringLiteral(": ") + SystemError();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = folder + QStringLiteral(": not a folder of this user");
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *error = folder + QStringLiteral(": ") + SystemError();
        return false;
    }
    return true;
}

}  // namespace

QString MakeToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

QString RuntimeDirectory() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) return xdg;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString TokenFilePath(const QString& runtimeDirectory) {
    if (runtimeDirectory.isEmpty()) return {};
    return runtimeDirectory + QStringLiteral("/tov-device-interface/control");
}

bool WriteTokenFile(const QString& path, const QString& token, const QString& url, QString* error) {
    if (path.isEmpty()) {
        *error = QStringLiteral("there is no runtime directory ($XDG_RUNTIME_DIR)");
        return false;
    }
    if (!PrivateFolder(QFileInfo(path).absolutePath(), error)) return false;
    // Written beside it and moved over it: a reader sees the old file or the new one.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path + QStringLiteral(": ") + SystemError();
        return false;
    }
    const QByteArray text = (token + QLatin1Char('\n') + url + QLatin1Char('\n')).toUtf8();
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const QString why = SystemError();
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = path + QStringLiteral(": ") + (written ? SystemError() : why);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

void RemoveTokenFile(const QString& path, const QString& token) {
    const std::optional<TokenFile> file = ReadTokenFile(path);
    if (file && file->token == token) QFile::remove(path);
}

std::optional<TokenFile> ReadTokenFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = path + QStringLiteral(": ") + f.errorString();
        return std::nullopt;
    }
    const QList<QByteArray> lines = f.read(4096).split('\n');
    TokenFile t;
    t.token = QString::fromUtf8(lines.value(0)).trimmed();
    t.url = QString::fromUtf8(lines.value(1)).trimmed();
    if (t.token.isEmpty()) {
        if (error) *error = path + QStringLiteral(": holds no token");
        return std::nullopt;
    }
    return t;
}

}  // namespace remote
