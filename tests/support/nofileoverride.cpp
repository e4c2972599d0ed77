#include "tests/support/nofileoverride.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// capset through the system call, not a library call that would apply the
// change to every thread of the process.
bool DropFileOverrideOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool RunWithoutFileOverride(const std::function<void()>& f) {
    bool ran = false;
    std::thread t([&] {
        if (!DropFileOverrideOnThisThread()) return;
        f();
        ran = true;
    });
    t.join();
    return ran;
}
