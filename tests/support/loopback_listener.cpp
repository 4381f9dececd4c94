/*
 * Opens listening sockets on the loopback address and, for the class, runs one thread that accepts
 * connections until the destructor shuts the socket down. held_ needs no lock: the thread alone
 * fills it, and the destructor reads it only after the join.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

std::pair<int, int> listenOnLoopback(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The checks run left to right and stop at the first failure. getsockname then overwrites
    // address with what was bound, so for port 0 the number returned is the one the system picked.
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(socket, 8) != 0 || getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (socket >= 0)
            ::close(socket);
        return {-1, 0};
    }
    return {socket, ntohs(address.sin_port)};
}

LoopbackListener::LoopbackListener(Mode mode, int port)
{
    std::tie(socket_, port_) = listenOnLoopback(port);
    // Without a socket no thread starts, and port_ is 0, so listening() is false.
    if (socket_ < 0)
        return;
    thread_ = std::thread([this, mode] {
        for (int peer; (peer = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++accepted;
            if (mode == Drop)
                ::close(peer);
            else
                held_.push_back(peer);
        }
    });
}

LoopbackListener::~LoopbackListener()
{
    if (socket_ < 0)
        return;
    shutdown(socket_, SHUT_RDWR); // ends the accept
    ::close(socket_);
    if (thread_.joinable())
        thread_.join();
    for (int peer : held_)
        ::close(peer);
}
