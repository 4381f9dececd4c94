/*
 * Spells out, as backslash escapes, the bytes that are not UTF-8 and the code points that would
 * act on the display. visibleText() takes one code point at a time from decode(), and
 * changesTheDisplay() picks those to escape. A backslash in the text is copied unchanged, so the
 * result is for reading and cannot be turned back with certainty.
 */
#include "cli/visible_text.h"

#include <cstdio>
#include <utility>

namespace {

// The code point that starts `text` and its length in bytes; length 0 where
// the bytes are not UTF-8 (overlong, a surrogate, cut short, past U+10FFFF).
std::pair<char32_t, std::size_t> decode(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte before any length check, so `text` must not be empty.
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
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // `least` refuses overlong forms: C0 AF gives 0x2F, below the 0x80 that two bytes must reach.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {0, 0};
    return {point, length};
}

bool changesTheDisplay(char32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) // C0, DEL, C1
           || (point >= 0x202A && point <= 0x202E)          // embeddings and overrides
           || (point >= 0x2066 && point <= 0x2069);         // isolates
}

} // namespace

std::string visibleText(std::string_view text)
{
    std::string visible;
    visible.reserve(text.size());
    char escape[16];
    while (!text.empty()) {
        const auto [point, length] = decode(text);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
            visible += escape;
            text.remove_prefix(1);
            continue;
        }
        if (!changesTheDisplay(point)) {
            visible += text.substr(0, length);
        } else if (point < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(point));
            visible += escape;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            visible += escape;
        }
        text.remove_prefix(length);
    }
    return visible;
}
