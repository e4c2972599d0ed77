#pragma once
// The one way tests reach the focus and aperture controllers' decisions: what
// a table of moves and reports checks after each step, and what it arranges
// before one. What the sections show is read through State().
#include <atomic>

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"

struct LensControlTestAccess {
    static auto& Decisions(FocusControl& c) { return c.m_s; }
    static auto& Decisions(ApertureControl& c) { return c.m_s; }
    static std::atomic<int>& Throttle(ApertureControl& c) { return c.m_throttle; }
};
