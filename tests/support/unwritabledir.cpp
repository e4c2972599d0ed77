#include "tests/support/unwritabledir.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears the immutable flag of a directory: no entry can be created,
// renamed or removed in it, even by root.
bool SetImmutable(const QString& dir, bool on) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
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

}  // namespace

bool MakeUnwritable(const QString& dir) {
    if (::geteuid() != 0) return ::chmod(QFile::encodeName(dir).constData(), 0555) == 0;
    return SetImmutable(dir, true);
}

void MakeWritable(const QString& dir) {
    if (::geteuid() == 0) SetImmutable(dir, false);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
}
