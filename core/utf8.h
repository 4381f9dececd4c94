#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

// The code point that starts `text` and its length in bytes; length 0 where
// the bytes are not UTF-8 (overlong, a surrogate, cut short, past U+10FFFF).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text);
