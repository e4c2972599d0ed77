// The release notes as a server (or someone in between) may send them: the
// rich-text reader and the picture group's removal may not crash, and what
// they give back keeps to their rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/rtfreader.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string tag = in.ConsumeRandomLengthString(16);
    const int depth = in.ConsumeIntegralInRange(0, 4);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const auto cleaned = DeleteRTFTag(text, tag, depth);
    if (text.find(tag) == std::string::npos) {
        Require(cleaned && *cleaned == text);
    } else if (cleaned) {
        // At least the two braces and the character before the opening one go.
        Require(cleaned->size() + 3 <= text.size());
    }

    const auto doc = rtf::Read(text);
    if (doc) {
        for (const rtf::Paragraph& p : doc->paragraphs) {
            for (const rtf::Run& r : p.runs) {
                Require(!r.text.isEmpty());
                Require(r.format.halfPoints > 0);
                Require(!r.format.color || *r.format.color <= 0xFFFFFF);
            }
        }
        (void)doc->PlainText();
    }
    if (cleaned) (void)rtf::Read(*cleaned);
    return 0;
}
