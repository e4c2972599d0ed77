#pragma once
// The one way tests reach the focus and aperture controllers' state: what a
// table of moves and reports checks after each step, and what it arranges
// before one.
#include <atomic>

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"

struct LensControlTestAccess {
    static FocusControl::State& State(FocusControl& c) { return c.m_s; }
    static ApertureControl::State& State(ApertureControl& c) { return c.m_s; }
    static std::atomic<int>& Throttle(ApertureControl& c) { return c.m_throttle; }
};
