#pragma once
// Geometry of the main window's collapsible sections, kept free of widgets so
// that the arithmetic can be checked without a display. The window records the
// designed (all expanded) vertical positions once, and every layout pass
// derives the current positions, the "WindowState" bits and the client size
// from those and the expanded/collapsed state of each section.
#include <cstdint>
#include <vector>

namespace TOVLensController {

inline constexpr int kSectionCount = 5;
inline constexpr int kDesignedClientWidth = 780;
inline constexpr int kDesignedClientHeight = 677;
inline constexpr int kDesignedClientHeightWithZoom = 725;
inline constexpr int kDesignedFocusSliderWidth = 730;

// One section as the layout sees it.
struct CollapseSectionGeometry {
    int framePosition = 0;   // designed top of the section control
    int buttonPosition = 0;  // designed top of the triangle button
    int labelPosition = 0;   // designed top of the caption label
    std::uint32_t size = 0;  // height given back when the section collapses
    bool expanded = true;
};

// Where a section goes in one layout pass.
struct CollapsePlacement {
    int frameY = 0;
    int buttonY = 0;
    int labelY = 0;
    bool expanded = true;
};

struct CollapseLayout {
    std::vector<CollapsePlacement> sections;
    std::uint32_t windowState = 0;  // bit i set: section i expanded
    int offset = 0;                 // total height taken away by collapsed sections
    int clientWidth = 0;
    int clientHeight = 0;
};

// Height a section gives back when collapsed: its control minus the triangle
// row that stays. Section 0 (the status panel) keeps 2 more pixels under its
// caption; the last section also gives back 5 pixels of the bottom margin, so
// a window with its last section collapsed ends just below that caption.
std::uint32_t CollapseSectionSize(int index, int controlHeight, int buttonHeight);

// Lays the sections out from top to bottom: every collapsed section moves the
// ones below it up by its size, and the client area shrinks by the same total.
// The client size is the designed size times `scale`, truncated to whole pixels,
// before the offset is taken away.
CollapseLayout ComputeCollapseLayout(const std::vector<CollapseSectionGeometry>& sections, double scale, bool showZoom);

// Expanded state of section `index` in a "WindowState" value.
bool SectionExpandedInWindowState(std::int64_t windowState, int index);

// Scale factor of the window: the focus slider's current width over its
// designed width. A slider without a width yet counts as unscaled.
double GraphicsScaleFromSliderWidth(int sliderWidth);

}  // namespace TOVLensController
