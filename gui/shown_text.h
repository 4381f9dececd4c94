#pragma once

#include "core/visible_text.h"
#include "db/identifier.h"

#include <QString>

#include <string>
#include <string_view>

// A name, or a server's message holding one, as the window shows it: as the
// command line writes it, its control and bidirectional characters escaped
// (`\n`, `\u202e`), so that it can neither break a line nor reorder the
// window's own words after it.
inline QString shownText(std::string_view text)
{
    return QString::fromStdString(visibleText(text));
}

// A name within a sentence: quoted as SQL quotes it (`a,b` reads as one).
inline QString quotedName(const std::string &name)
{
    return shownText(db::quoteIdentifier(name));
}
