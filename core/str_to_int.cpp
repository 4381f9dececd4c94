/*
 * Parses text into a 32-bit int in one place, convert(), which both public functions call. Bad
 * input raises ConversionError there. strToInt() lets it through, while decimalNumber() answers
 * it, like a value outside its bounds, with an empty optional.
 */
#include "core/str_to_int.h"

#include <cstdint>

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value")
{
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int convert(std::string_view text, bool hexadecimalAllowed)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    const std::string_view rest = text.substr(i);
    // Tested after the sign, so "-$10" gives -16. Without hexadecimalAllowed the prefix stays in
    // place and the digit loop rejects it.
    if (hexadecimalAllowed && !rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex = true;
        i += 1;
    } else if (hexadecimalAllowed && rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        i += 2;
    }

    // Empty text, blanks alone, or a sign or prefix with no digits.
    if (i == text.size())
        throw ConversionError(text);

    const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        // Trailing blanks fail here too.
        if (digit < 0)
            throw ConversionError(text);
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so value never grows past 16 times the limit plus 15 and
        // cannot overflow 64 bits.
        if (value > limit)
            throw ConversionError(text);
    }

    // Hexadecimal values take the 32-bit pattern as it stands.
    const auto bits = static_cast<std::uint32_t>(negative ? 0u - static_cast<std::uint32_t>(value)
                                                          : static_cast<std::uint32_t>(value));
    // Negating as unsigned avoids signed overflow: "-2147483648" becomes 0x80000000, the lowest
    // int.
    return static_cast<std::int32_t>(bits);
}

} // namespace

int strToInt(std::string_view text)
{
    return convert(text, true);
}

std::optional<int> decimalNumber(std::string_view text, int low, int high)
{
    try {
        const int value = convert(text, false);
        if (value >= low && value <= high)
            return value;
    } catch (const ConversionError &) {
    }
    return std::nullopt;
}
