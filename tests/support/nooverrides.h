#pragma once
// Permission and exclusive-mode checks that hold for root too. A mode-000
// device or a port in TIOCEXCL mode does not stop root from opening it, so a
// test of "permission denied" or "busy" runs the open on a thread of its own
// that has given up the capabilities that override them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_SYS_ADMIN). On Linux capabilities
// belong to each thread, so the rest of the test keeps them, and the code
// under test runs unchanged: the kernel itself refuses the open.
#include <functional>

// Runs `f` on such a thread and waits for it. False (and `f` not run) when the
// capabilities could not be dropped.
bool RunWithoutOverrides(const std::function<void()>& f);
