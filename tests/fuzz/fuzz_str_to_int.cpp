// Fuzzes the port conversion against a reference written independently of it:
// the two must agree on the value or on the error for every input.
#include "core/str_to_int.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::int32_t> reference(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(start);

    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (rest.starts_with(prefix)) {
            base = 16;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    if (rest.empty())
        return std::nullopt;
    // from_chars would take a sign of its own; digits only here.
    for (char c : rest)
        if (!(c >= '0' && c <= '9') && !(base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))
            return std::nullopt;

    // Leading zeros do not count towards the width.
    const std::size_t significant = rest.find_first_not_of('0');
    if (significant == std::string_view::npos)
        return 0;
    rest.remove_prefix(significant);
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
    if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;

    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
        const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? ~bits + 1u : bits);
    }
    if (magnitude > 2147483648ull)
        return std::nullopt;
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<std::int32_t> expected = reference(text);
    std::optional<std::int32_t> actual;
    try {
        actual = strToInt(text);
    } catch (const ConversionError &error) {
        // Compared as C strings: a NUL in the text ends both the same way.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        if (std::strcmp(error.what(), message.c_str()) != 0)
            std::abort();
    }
    if (actual != expected)
        std::abort();
    return 0;
}
