#pragma once

#include <atomic>
#include <memory>

namespace db {
class Connection;
}

// The connections of a run that a second interrupt reaches (to give up the
// waits for their statements): the run's own and the replicas' it watches,
// however many. Registered on the run's thread; read by a signal handler,
// without a lock or an allocation: slots in blocks that, once linked, stay.
class OpenConnections {
public:
    OpenConnections() = default;
    ~OpenConnections();
    OpenConnections(const OpenConnections &) = delete;
    OpenConnections &operator=(const OpenConnections &) = delete;

    // A connection's registration, which ends when it goes: before the
    // connection does.
    class Entry {
    public:
        Entry() = default;
        explicit Entry(std::atomic<db::Connection *> &slot) : slot_(&slot) {}
        Entry(Entry &&other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
        Entry &operator=(Entry &&other) noexcept;
        ~Entry();

    private:
        std::atomic<db::Connection *> *slot_ = nullptr;
    };

    Entry add(db::Connection &connection);
    // Gives up the waits of every connection registered. Async-signal-safe.
    void abandonAll();

private:
    struct Block {
        std::atomic<db::Connection *> slots[16]{};
        std::atomic<Block *> next{nullptr};
    };
    Block first_;
};
