#pragma once
// Reading numbers out of texts: command-line values, settings, device answers
// and the simulator's own commands all go through these, so that a number
// means the same thing wherever it is read. Pure functions, std only.
#include <cstdint>
#include <optional>
#include <string_view>

enum class DecimalSign {
    Allowed,  // one leading '+' or '-'
    None,     // digits only
};

// The whole text as a decimal integer: the sign when allowed, then one or more
// digits, nothing else (no blanks). Nullopt when the text is not such a number
// or does not fit.
std::optional<long long> ParseDecimal(std::string_view text, DecimalSign sign = DecimalSign::Allowed);

// A decimal int with blanks and tabs around it allowed ("+7", " -3 ").
std::optional<int> ParseDecimalInt(std::string_view text);

// The decimal integer a text begins with, read as far as its digits go
// ("1234\n" -> 1234, "+5x" -> 5): the sign when allowed, then one or more
// digits; what follows them is not looked at. Nullopt when the text does not
// begin that way or the number does not fit.
std::optional<long long> ParseLeadingDecimal(std::string_view text, DecimalSign sign = DecimalSign::Allowed);

// A decimal number with an optional fraction ("2.8", "40", ".5", "-0.25"):
// the whole text, an optional '-', digits with at most one point among them;
// no '+', no exponent, no blanks. Nullopt for anything else.
std::optional<double> ParseDecimalFraction(std::string_view text);
// The same form at the start of a text, read as far as it goes ("2.8L" ->
// 2.8, "1.2.3" -> 1.2); nullopt when the text does not begin with it.
std::optional<double> ParseLeadingDecimalFraction(std::string_view text);

// The whole text as hexadecimal digits of either case, no sign, no prefix;
// nullopt when empty, not hexadecimal or above 64 bits.
std::optional<std::uint64_t> ParseHex(std::string_view text);

// For readers that chain several numbers in one condition: true, with `v`
// set, when the text reads as ParseDecimal (base 10) or ParseHex (base 16,
// up to the largest long long) reads it.
bool ReadNumber(std::string_view text, long long& v, int base = 10);
