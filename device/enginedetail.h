#pragma once
// Small helpers shared by the engine's parts (device/serialcomms.cpp,
// linelink.cpp, commandarbiter.cpp, linksupervisor.cpp); not for use
// outside the engine.
#include <pthread.h>

#include <chrono>
#include <string>
#include <string_view>

namespace enginedetail {

using Clock = std::chrono::steady_clock;

inline long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Linux keeps at most 15 characters of a thread name and refuses longer ones
// outright, so the name is cut to what tools (top, gdb) can show.
inline void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

inline bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace enginedetail
