#include "tests/support/unwritabledir.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears the immutable flag of a file or directory: it cannot be
// written, and no entry can be created, renamed or removed in a directory so
// marked, even by root.
bool SetImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

bool IsDirectory(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeUnwritable(const QString& path) {
    if (::geteuid() != 0) return ::chmod(QFile::encodeName(path).constData(), IsDirectory(path) ? 0555 : 0444) == 0;
    return SetImmutable(path, true);
}

void MakeWritable(const QString& path) {
    if (::geteuid() == 0) SetImmutable(path, false);
    ::chmod(QFile::encodeName(path).constData(), IsDirectory(path) ? 0755 : 0644);
}
