#pragma once

#include "core/utf8.h"

#include <QString>

#include <string>
#include <string_view>
#include <utility>

// A program's arguments are bytes, and a path or an option group's name need
// not be UTF-8. Qt's parser wants a QString, and would turn such bytes into
// U+FFFD for good; argumentText() keeps each as a lone surrogate
// (U+DC80-U+DCFF, as Python's "surrogateescape" does), which argumentBytes()
// turns back into the very byte.
inline constexpr char16_t StrayByte = 0xDC00;
QString argumentText(std::string_view bytes);
std::string argumentBytes(const QString &text);
