/*
 * Writes names and texts in a form that can stand inside an SQL statement, and lowers ASCII
 * letters without consulting the locale.
 */
#include "db/identifier.h"

namespace db {

std::string quoteIdentifier(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '`';
    for (char c : name) {
        if (c == '`')
            quoted += '`';
        quoted += c;
    }
    quoted += '`';
    return quoted;
}

std::string stringLiteral(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string written = "_utf8mb4 X'";
    // Unsigned, so that a byte from 0x80 up still gives indexes from 0 to 15: 0xC3 is written as
    // C3.
    for (const unsigned char c : text) {
        written += Hex[c >> 4];
        written += Hex[c & 15];
    }
    return written + "'";
}

std::string asciiLowercase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace db
