/*
 * Splits an address at its first colon, checks both halves and joins them again, leaving out a
 * port of 0.
 */
#include "core/server_address.h"

#include "core/str_to_int.h"

#include <stdexcept>

ServerAddress ServerAddress::parse(const std::string &text)
{
    // Anything after the first colon is the port, so "a:b:1" fails on "b:1", and "::1" fails on
    // its empty host.
    const std::size_t colon = text.find(':');
    ServerAddress address;
    address.host = text.substr(0, colon);
    if (address.host.empty() || address.host.size() > 255
        || address.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
               != std::string::npos)
        throw std::invalid_argument("not HOST or HOST:PORT (a host name of letters, digits, '.', '-' and '_')");
    if (colon == std::string::npos)
        return address;
    const std::string port = text.substr(colon + 1);
    // The digit test comes first, so a sign or space never reaches decimalNumber().
    const std::optional<int> number =
        port.find_first_not_of("0123456789") == std::string::npos ? decimalNumber(port, 1, 65535) : std::nullopt;
    if (!number)
        throw std::invalid_argument("the port is not a number from 1 to 65535");
    address.port = *number;
    return address;
}

std::string ServerAddress::text() const
{
    return port ? host + ":" + std::to_string(port) : host;
}
