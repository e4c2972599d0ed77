#pragma once
// The lens's focus range as the adapter tells it ("fmin:250 fmax:8442
// current:1000"): one exchange, made by device work (an operation on the
// runner), whose answer the focus control then keeps.
#include <functional>
#include <string>

class CommandChannel;

// Asks up to 20 times, a second each, until an answer of the range's own
// form comes; "" when none did. `log` gets the lines that were not it.
std::string ReadFocusRangeFromLens(CommandChannel& channel, const std::function<void(const std::string&, int)>& log);
