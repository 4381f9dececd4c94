#pragma once

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The text-to-integer conversion of the window's port field: leading blanks,
// one optional sign, then decimal digits or, after $, x, X, 0x or 0X,
// hexadecimal digits. Decimal values must fit a signed 32-bit integer;
// hexadecimal ones 32 bits (so "$FFFFFFFF" is -1).
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

// Throws ConversionError ("'<text>' is not a valid integer value").
int strToInt(std::string_view text);

// The command line's numbers (a port, a count, seconds): the same, decimal
// only, from `low` to `high`; none for any other text.
std::optional<int> decimalNumber(std::string_view text, int low, int high);

// A number in a server's answer: the whole text as a T (for an integer
// type, digits with an optional minus; for a floating one, a point too);
// none for any other text, and for the empty one (NULL).
template <typename T>
std::optional<T> numberFrom(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
