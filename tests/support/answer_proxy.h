#pragma once

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A forwarding proxy on 127.0.0.1 in front of a server, which can hold back
// the answer to one statement: to the client that statement is in progress,
// as long as the server would take over a long one. A test connects the
// window through it where a statement must last (the window never waits for
// a lock another session holds, so a held table no longer makes one last).
// With a `delay`, what passes is held that long each way: a link of about
// twice that round trip, which this machine's kernel cannot make itself (no
// netem).
class AnswerProxy {
public:
    explicit AnswerProxy(int serverPort, std::chrono::microseconds delay = {});
    ~AnswerProxy();
    AnswerProxy(const AnswerProxy &) = delete;
    AnswerProxy &operator=(const AnswerProxy &) = delete;
    int port() const { return port_; }

    // Holds the answer to the next statement whose text holds `statement`
    // (several holds may be armed at once, each for its statement)
    // (" TABLE `b`"). When it passes, a thread of its own waits `holdMs` (or
    // until release()), calls `whenReached`, and lets the answer go on; where
    // the server closed the connection meanwhile (killed), the client's
    // connection is closed instead, mid-statement.
    class Hold {
    public:
        Hold(AnswerProxy &proxy, std::string statement, int holdMs, std::function<void()> whenReached = {});
        ~Hold(); // waits for the thread
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        void release() { releaseNow_ = true; }

        std::atomic<bool> reached{false};
        std::atomic<bool> letGo{false};

    private:
        friend class AnswerProxy;
        AnswerProxy &proxy_;
        std::string statement_;
        std::atomic<bool> releaseNow_{false};
        // What a held answer waits for; shared, so that it outlives the hold.
        std::shared_ptr<std::atomic<bool>> goOn_ = std::make_shared<std::atomic<bool>>(false);
        std::thread thread_;
    };

private:
    // A client's connection through the proxy: whether its next answer waits.
    struct Link {
        std::mutex mutex;
        std::shared_ptr<std::atomic<bool>> goOn; // none: it does not
    };
    void pump(int from, int to, bool fromClient, const std::shared_ptr<Link> &link);

    int listener_ = -1;
    int port_ = 0;
    int serverPort_;
    std::chrono::microseconds delay_;
    std::mutex mutex_;
    std::vector<Hold *> holds_; // armed; under the mutex
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};
