#pragma once

#include <mutex>
#include <string>
#include <vector>

// Log lines on their way from the thread that talks to the server to the UI
// thread, which takes them in batches.
class LineQueue {
public:
    void push(std::string line)
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> takeAll()
    {
        std::vector<std::string> taken;
        const std::lock_guard lock(mutex_);
        taken.swap(lines_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
