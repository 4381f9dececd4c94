#include "db/connection_settings.h"

#include <algorithm>
#include <cctype>

namespace db {

std::optional<ConnectionSettings::Protocol> protocolNamed(const std::string &name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    using Protocol = ConnectionSettings::Protocol;
    if (lower == "tcp" || lower == "1")
        return Protocol::Tcp;
    if (lower == "socket" || lower == "2")
        return Protocol::Socket;
    if (lower == "0")
        return Protocol::Default;
    return std::nullopt;
}

} // namespace db
