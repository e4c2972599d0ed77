#include "device/lowlatency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

LowLatencyGrant RequestLowLatency(int fd) {
    LowLatencyGrant grant;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return grant;  // ENOTTY on a pty
    if (info.flags & ASYNC_LOW_LATENCY) return grant;        // already on: nothing to undo
    const int before = info.flags;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &info) != 0) return grant;
    grant.applied = true;
    grant.previousFlags = before;
    return grant;
}

void RestoreLowLatency(int fd, const LowLatencyGrant& grant) {
    if (!grant.applied) return;
    serial_struct info{};
    // The other fields are read again: the driver may have changed them since.
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    info.flags = grant.previousFlags;
    ::ioctl(fd, TIOCSSERIAL, &info);
}
