/*
 * Checks option values before a connection uses them: protocol words without regard to ASCII case,
 * character sets by asking the client library.
 */
#include "db/connection_settings.h"

#include "db/identifier.h"

namespace db {

std::optional<ConnectionSettings::Protocol> protocolNamed(const std::string &name)
{
    const std::string lower = asciiLowercase(name);
    using Protocol = ConnectionSettings::Protocol;
    if (lower == "tcp" || lower == "1")
        return Protocol::Tcp;
    if (lower == "socket" || lower == "2")
        return Protocol::Socket;
    if (lower == "0")
        return Protocol::Default;
    // An empty value ends here too, unlike "0", which is Default.
    return std::nullopt;
}

bool knownCharacterSet(const std::string &name)
{
    return mariadb_get_charset_by_name(name.c_str()) != nullptr;
}

} // namespace db
