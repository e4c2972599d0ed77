#pragma once
// What a device search found, as a value. The engine's search returns it;
// SearchResultText gives the search's result text for a log or a caller that
// wants it, and ReadSearchResult reads such a text back into the value.
#include <optional>
#include <string>
#include <string_view>

struct SearchResult {
    enum class Outcome {
        Found,       // an adapter answered: `port` and `baud` say where
        LegacyOnly,  // only a legacy adapter answered; the program does not use it
        NotFound,    // nothing answered; the fields below say what the search was limited to
        NotRun,      // no search ran: one was running already, or the engine is ending
    };
    Outcome outcome = Outcome::NotRun;
    // Found: the port's display name and the baud rate, as the search named them.
    std::string port;
    std::string baud;
    // Found: the adapter's answer to the search's version query ("s:B1v113",
    // the bootloader's "s:BEv52"), from its "s:" on.
    std::string versionAnswer;
    // NotFound: the one port the search was given ("" for every listed
    // port), the one rate it tried (-1 for every rate), and why nothing could
    // answer when the search knows it ("" otherwise).
    std::string givenPort;
    int givenBaud = -1;
    std::string reason;

    bool operator==(const SearchResult&) const = default;
};

// The search's result text: "port:baud", "Legacy only", "Error", or "None"
// followed by ": On Port <name>" when a port was given, " At <baud> Baud" when
// a rate was given, and ": <reason>" when there is one
// ("None: On Port ttyUSB7: no such device", "None At 9600 Baud").
std::string SearchResultText(const SearchResult& result);

// Reads a result text. The first match wins: a text beginning with "None"
// found nothing, then one containing "Legacy only", then "Error"; any other
// text is port ":" baud (without a colon, all of it is the port). Of a "None"
// text, the parts above are read as far as they have that form.
SearchResult ReadSearchResult(std::string_view text);

// The detail a window shows for a search that found nothing: what follows
// the first colon of its text; none when the text has no colon, and for
// every other outcome.
std::optional<std::string> SearchResultDetail(const SearchResult& result);
