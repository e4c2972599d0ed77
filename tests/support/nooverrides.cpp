#include "tests/support/nooverrides.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// capset through the system call, not a library call that would apply the
// change to every thread of the process.
bool DropOverridesOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_SYS_ADMIN})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool RunWithoutOverrides(const std::function<void()>& f) {
    bool ran = false;
    std::thread t([&] {
        if (!DropOverridesOnThisThread()) return;
        f();
        ran = true;
    });
    t.join();
    return ran;
}
