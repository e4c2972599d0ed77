#include "device/searchresult.h"

SearchResult ReadSearchResult(std::string_view text) {
    SearchResult r;
    const std::size_t colon = text.find(':');
    // Only the search's own "not found" texts begin with it; a found port's
    // path may hold the word anywhere ("/dev/serial/None/...").
    if (text.substr(0, 4) == "None") {
        r.outcome = SearchResult::Outcome::NotFound;
        if (colon != std::string_view::npos) r.detail = std::string(text.substr(colon + 1));
    } else if (text.find("Legacy only") != std::string_view::npos) {
        r.outcome = SearchResult::Outcome::LegacyOnly;
    } else if (text.find("Error") != std::string_view::npos) {
        r.outcome = SearchResult::Outcome::NotRun;
    } else {
        r.outcome = SearchResult::Outcome::Found;
        r.port = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) r.baud = std::string(text.substr(colon + 1));
    }
    return r;
}

std::string SearchResultText(const SearchResult& result) {
    switch (result.outcome) {
        case SearchResult::Outcome::Found:
            return result.baud.empty() ? result.port : result.port + ":" + result.baud;
        case SearchResult::Outcome::LegacyOnly:
            return "Legacy only";
        case SearchResult::Outcome::NotFound:
            return result.detail ? "None:" + *result.detail : "None";
        case SearchResult::Outcome::NotRun:
            break;
    }
    return "Error";
}
