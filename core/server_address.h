#pragma once

#include <string>

// A server a run reaches over TCP: one of several (--server, --servers-file),
// a replica to watch, a node of a cluster, as given or as a server lists it.
struct ServerAddress {
    std::string host;
    int port = 0; // 0: none given (the run's own, or 3306)

    // HOST or HOST:PORT: a host name or IPv4 address (letters, digits, '.',
    // '-', '_') and a port from 1 to 65535. Throws std::invalid_argument
    // saying what is wrong, without the text itself: a mistyped line may hold
    // a password (user:password@host).
    static ServerAddress parse(const std::string &text);

    // HOST or HOST:PORT, as parsed.
    std::string text() const;
};
