#include "core/server_address.h"

#include <stdexcept>

ServerAddress ServerAddress::parse(const std::string &text)
{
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
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw std::invalid_argument("the port is not a number from 1 to 65535");
    address.port = std::stoi(port);
    return address;
}

std::string ServerAddress::text() const
{
    return port ? host + ":" + std::to_string(port) : host;
}
