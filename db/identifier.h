#pragma once

#include <string>
#include <string_view>

namespace db {

// `name` with every backquote doubled, so that any table name reaches the
// server as exactly one identifier.
std::string quoteIdentifier(std::string_view name);

// `text` as a string literal (a UTF-8 one, in hexadecimal), whatever the
// connection's character set and SQL mode: no quote or backslash to escape.
std::string stringLiteral(std::string_view text);

// `text` with its ASCII letters in lower case, as the server compares the
// names of its own schemas and the clients their option words.
std::string asciiLowercase(std::string text);

} // namespace db
