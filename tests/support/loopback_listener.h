#pragma once

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

// A socket listening on 127.0.0.1:`port` (0: a free one), and the port it
// got; -1 and 0 when none could be had.
std::pair<int, int> listenOnLoopback(int port);

// Accepts connections on a port of 127.0.0.1 and never says a word: each is
// kept open, silent, until the listener goes (Silent), or closed at once
// (Drop). Counts them.
class LoopbackListener {
public:
    enum Mode { Silent, Drop };
    // Port 0: a free one.
    explicit LoopbackListener(Mode mode, int port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    std::atomic<int> accepted{0};

private:
    int socket_ = -1;
    int port_ = 0;
    std::vector<int> held_; // Silent: the accepted connections
    std::thread thread_;
};
