/*
 * Turns the designed positions of the stacked sections into current ones. CollapseSectionSize
 * works out the height a section gives back, and ComputeCollapseLayout adds up such heights while
 * walking the vector in order, so the vector must run from top to bottom. Expanded sections are
 * recorded as bits of the form that SectionExpandedInWindowState tests.
 */
#include "ui/collapselayout.h"

#include <cmath>

namespace TOVLensController {

std::uint32_t CollapseSectionSize(int index, int controlHeight, int buttonHeight) {
    long size = static_cast<long>(controlHeight) - buttonHeight;
    // With a 100-pixel control and a 20-pixel button, section 0 gives 78, the last one 85, the
    // others 80.
    if (index == 0)
        size -= 2;
    else if (index == kSectionCount - 1)
        size += 5;
    return size > 0 ? static_cast<std::uint32_t>(size) : 0u;
}

CollapseLayout ComputeCollapseLayout(const std::vector<CollapseSectionGeometry>& sections, double scale,
                                     bool showZoom) {
    CollapseLayout layout;
    layout.sections.reserve(sections.size());
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const CollapseSectionGeometry& s = sections[i];
        CollapsePlacement p;
        // The offset holds only the collapsed sections above, since this section's own size is
        // added afterwards.
        p.frameY = static_cast<int>(s.framePosition - offset);
        p.buttonY = static_cast<int>(s.buttonPosition - offset);
        p.labelY = static_cast<int>(s.labelPosition - offset);
        p.expanded = s.expanded;
        if (s.expanded) {
            // The mask is 32 bits wide, and a shift by 32 or more would be undefined.
            if (i < 32) layout.windowState |= (1u << i);
        } else {
            offset += s.size;
        }
        layout.sections.push_back(p);
    }
    layout.offset = static_cast<int>(offset);
    const int designedHeight = showZoom ? kDesignedClientHeightWithZoom : kDesignedClientHeight;
    layout.clientWidth = static_cast<int>(std::trunc(kDesignedClientWidth * scale));
    layout.clientHeight = static_cast<int>(std::trunc(designedHeight * scale)) - layout.offset;
    return layout;
}

bool SectionExpandedInWindowState(std::int64_t windowState, int index) {
    if (index < 0 || index >= 63) return false;
    return (windowState & (std::int64_t{1} << index)) != 0;
}

double GraphicsScaleFromSliderWidth(int sliderWidth) {
    if (sliderWidth <= 0) return 1.0;
    return static_cast<double>(sliderWidth) / kDesignedFocusSliderWidth;
}

}  // namespace TOVLensController
