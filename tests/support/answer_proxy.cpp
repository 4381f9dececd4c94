/*
 * Forwards each client connection to the server with two pump threads, one a direction, joined by
 * a shared Link. A Hold registers itself with the proxy; when the client-side pump sees its text,
 * it puts the hold's flag in the Link, and the server-side pump then waits on that flag before
 * passing the answer. The hold's own thread raises the flag. A mutex guards the holds and sockets,
 * and each Link has its own, taken second where both are needed.
 */
#include "support/answer_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether the peer of `socket` has closed it (a killed session, a dead
// server), without reading what it sent. Given a tenth of a second: the
// close of a session killed just now is on its way. The server has sent the
// whole answer, so a live one sends nothing meanwhile.
bool closedByPeer(int socket)
{
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0)
        return false;
    char byte;
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Zero bytes is an orderly close; an error other than "nothing to read yet", such as a reset,
    // counts as closed too.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

AnswerProxy::AnswerProxy(int serverPort, std::chrono::microseconds delay) : serverPort_(serverPort), delay_(delay)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free one, which getsockname() reads back for port().
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 64) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        for (int client; (client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in to = loopback(serverPort_);
            if (::connect(server, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Without this, small packets could be held back to be merged, adding waits beyond
            // `delay_`.
            const int nodelay = 1;
            for (const int fd : {client, server})
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
            auto link = std::make_shared<Link>();
            const std::lock_guard lock(mutex_);
            sockets_.insert(sockets_.end(), {client, server});
            pumps_.emplace_back([this, client, server, link] { pump(client, server, true, link); });
            pumps_.emplace_back([this, client, server, link] { pump(server, client, false, link); });
        }
    });
}

AnswerProxy::~AnswerProxy()
{
    // Makes the blocked accept4() fail, which ends the acceptor's loop. Once it is joined, no pump
    // or socket can be added, so both lists are final below.
    shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : sockets_)
            shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &pump : pumps_)
        pump.join();
    // Closed only after the pumps have ended: a number closed earlier could be reused while a pump
    // still reads or writes it.
    for (const int fd : sockets_)
        ::close(fd);
}

void AnswerProxy::pump(int from, int to, bool fromClient, const std::shared_ptr<Link> &link)
{
    char buffer[65536];
    for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
        if (fromClient) {
            // The statement held: its answer waits until the hold lets go.
            const std::lock_guard lock(mutex_);
            for (Hold *hold : holds_)
                if (!hold->reached
                    && std::string_view(buffer, std::size_t(got)).find(hold->statement_) != std::string_view::npos) {
                    const std::lock_guard linked(link->mutex);
                    // Set before the statement is forwarded below, so its answer cannot arrive
                    // ahead of the flag.
                    link->goOn = hold->goOn_;
                    hold->reached = true;
                }
        } else {
            std::shared_ptr<std::atomic<bool>> goOn;
            {
                const std::lock_guard linked(link->mutex);
                // Taking the flag empties the link, so one read's worth of answer waits and what
                // follows passes freely. The wait itself is done with no mutex held.
                goOn.swap(link->goOn);
            }
            if (goOn) {
                while (!*goOn)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (closedByPeer(from)) {
                    // Killed while its answer was held: the statement fails.
                    shutdown(to, SHUT_RDWR);
                    return;
                }
            }
        }
        if (delay_.count() > 0)
            std::this_thread::sleep_for(delay_);
        // A write may take only part: of 65536 bytes with 40000 taken, the next starts at offset
        // 40000 with 25536 left.
        for (ssize_t sent = 0, wrote; sent < got; sent += wrote)
            if ((wrote = ::write(to, buffer + sent, std::size_t(got - sent))) <= 0)
                return;
    }
    // Passes on the end of this direction only; the other pump can still deliver what is on its
    // way.
    shutdown(to, SHUT_WR);
}

AnswerProxy::Hold::Hold(AnswerProxy &proxy, std::string statement, int holdMs, std::function<void()> whenReached)
    : proxy_(proxy), statement_(std::move(statement))
{
    {
        const std::lock_guard lock(proxy_.mutex_);
        proxy_.holds_.push_back(this);
    }
    thread_ = std::thread([this, holdMs, whenReached] {
        QElapsedTimer clock;
        clock.start();
        // Gives up after 20 s if the statement never passes; the destructor, which joins this
        // thread, may wait as long.
        while (!reached && clock.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Restarted so that `holdMs` counts from the statement's passing, not from the hold's
        // creation.
        clock.restart();
        while (reached && clock.elapsed() < holdMs && !releaseNow_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reached && whenReached)
            whenReached();
        *goOn_ = true;
        letGo = true;
    });
}

AnswerProxy::Hold::~Hold()
{
    {
        const std::lock_guard lock(proxy_.mutex_);
        std::erase(proxy_.holds_, this);
    }
    thread_.join();
}
