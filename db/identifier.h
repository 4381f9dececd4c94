#pragma once

#include <string>
#include <string_view>

namespace db {

// `name` with every backquote doubled, so that any table name reaches the
// server as exactly one identifier.
std::string quoteIdentifier(std::string_view name);

} // namespace db
