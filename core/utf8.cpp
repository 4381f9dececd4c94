/*
 * Decodes one UTF-8 sequence: the lead byte gives its length, each following byte adds six bits,
 * and the result is then checked against the ranges UTF-8 forbids.
 */
#include "core/utf8.h"

std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read before any size check: `text` must not be empty.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0, 0};
        // E2 82 AC: 0x2, then 0x82, then 0x20AC.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // C0 80 yields 0, below the two-byte least of 0x80.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {0, 0};
    return {point, length};
}
