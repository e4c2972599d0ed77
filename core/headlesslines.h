#pragma once
// The status lines of the run without a window that are built from values
// rather than copied from the window's boxes: what a search that connected
// nothing found out.
#include <string>
#include <vector>

#include "device/searchresult.h"

namespace TOVLensController {

// "no device: ..." for a search (or an identification after it) that left
// no adapter connected: on which port and at which rates, and why, as the
// result says it: "nothing answered on /dev/ttyUSB0 at 115200, 19200 baud",
// "no device: /dev/ttyUSB0 at 115200 baud: in use by another program".
// `ratesTried`: the rates the search tried when the result names none.
std::string NoDeviceLine(const SearchResult& result, const std::vector<int>& ratesTried);

}  // namespace TOVLensController
