#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <utility>

// The code point that starts `text` and its length in bytes; length 0 where
// the bytes are not UTF-8 (overlong, a surrogate, cut short, past U+10FFFF).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text);

// A program's arguments are bytes, and a path or an option group's name need
// not be UTF-8. Qt's parser wants a QString, and would turn such bytes into
// U+FFFD for good; argumentText() keeps each as a lone surrogate
// (U+DC80-U+DCFF, as Python's "surrogateescape" does), which argumentBytes()
// turns back into the very byte.
inline constexpr char16_t StrayByte = 0xDC00;
QString argumentText(std::string_view bytes);
std::string argumentBytes(const QString &text);
