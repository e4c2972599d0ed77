// The lens list as a user may have edited it, looked up with any reading the
// adapter gives: no crash, and every line the lookup offers is a line of the
// file that names the lens's focal length.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lens/lensrules.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace TOVLensController;
    FuzzedDataProvider in(data, size);
    const std::string min = in.ConsumeRandomLengthString(12);
    const std::string max = in.ConsumeRandomLengthString(12);
    const std::string widest = in.ConsumeRandomLengthString(12);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::vector<std::string> lines = SplitLensList(text);
    for (const std::string& line : lines) Require(line.find('\n') == std::string::npos);
    const LensLookup lookup = MakeLensLookup(min, max, widest);
    (void)ComposedLensDescription(lookup);
    const std::string key = FocalLengthKey(lookup.min, lookup.max);
    const std::vector<LensCandidate> found = DetectLensType(lookup.min, lookup.max, lookup.aperture, lines);
    Require(found.size() <= lines.size());
    for (const LensCandidate& c : found) {
        const std::string whole = c.parameters.empty() ? c.name : c.name + "::" + c.parameters;
        bool inFile = false;
        for (const std::string& line : lines) inFile = inFile || line == whole || line == c.name + "::";
        Require(inFile);
        Require(whole.find(key) != std::string::npos || (c.name + "::").find(key) != std::string::npos);
    }
    for (const std::string& line : lines) (void)LineMatchesAperture(line, lookup.aperture);
    return 0;
}
