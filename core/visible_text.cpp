/*
 * Copies runs of printable ASCII whole and, between them, takes one code point at a time from
 * decodeUtf8() to copy or escape it. Each pass removes at least one byte or ends the loop.
 */
#include "core/visible_text.h"

#include "core/utf8.h"

#include <cstdio>
#include <utility>

namespace {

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
    appendVisible(visible, text);
    return visible;
}

void appendVisible(std::string &visible, std::string_view text)
{
    char escape[16];
    while (!text.empty()) {
        // Printable ASCII, most of any name or message, as it is, at once.
        std::size_t plain = 0;
        // Bytes from 0x80 up end the run whether char is signed (negative, so below 0x20) or
        // unsigned.
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F)
            ++plain;
        visible.append(text.data(), plain);
        text.remove_prefix(plain);
        if (text.empty())
            break;
        const auto [point, length] = decodeUtf8(text);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
            visible += escape;
            // Only one byte is dropped, so a valid character right after a broken sequence
            // survives: C3 41 becomes `\xc3A`.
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
}
