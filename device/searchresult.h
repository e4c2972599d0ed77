#pragma once
// What a device search found, as a value. The engine's search still hands
// back a text ("port:baud", "Legacy only", "None: On Port ttyUSB0", "Error");
// ReadSearchResult turns it into this value once, where the search is run,
// and SearchResultText gives the same text back for a log or a caller that
// wants it.
#include <optional>
#include <string>
#include <string_view>

struct SearchResult {
    enum class Outcome {
        Found,       // an adapter answered: `port` and `baud` say where
        LegacyOnly,  // only a legacy adapter answered; the program does not use it
        NotFound,    // nothing answered; `detail` names what the search was limited to
        NotRun,      // no search ran: one was running already, or the engine is ending
    };
    Outcome outcome = Outcome::NotRun;
    // Found: the port's display name and the baud rate, as the search named them.
    std::string port;
    std::string baud;
    // NotFound: the search's restriction (" On Port ttyUSB0 At 115200 Baud"),
    // absent when the search tried every listed port and rate.
    std::optional<std::string> detail;
};

// Reads the engine's result text. The first match wins: a text beginning
// with "None" found nothing, then one containing "Legacy only", then "Error";
// any other text is port ":" baud (without a colon, all of it is the port).
SearchResult ReadSearchResult(std::string_view text);

// The engine's text for a result: ReadSearchResult(SearchResultText(r)) == r.
std::string SearchResultText(const SearchResult& result);
