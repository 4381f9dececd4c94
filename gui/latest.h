#pragma once

#include <mutex>
#include <optional>
#include <utility>

// The newest of a value that one thread sets and another takes from time to
// time: what it missed in between is of no interest any more.
template <typename T>
class Latest {
public:
    void set(T value)
    {
        const std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    void reset()
    {
        const std::lock_guard lock(mutex_);
        value_.reset();
    }
    std::optional<T> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};
