#pragma once

#include <string>
#include <string_view>

// `text` as it may go to a terminal: C0 and C1 control characters, DEL and
// the bidirectional embeddings, overrides and isolates are written as escapes
// (`\x1b`, `\u202e`), and so is every byte that is not UTF-8 (`\xff`); the
// rest stays as it is. A table name or a server message can then neither move
// the cursor, recolour, retitle nor reorder what the terminal shows.
std::string visibleText(std::string_view text);
// The same, appended to `visible`.
void appendVisible(std::string &visible, std::string_view text);
