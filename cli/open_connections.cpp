/*
 * Keeps the registered connections in linked blocks of 16 atomic slots, where a null slot is free.
 * add() takes a slot, the Entry it returns empties it again, and abandonAll() goes over the same
 * blocks, which are freed only with the whole list.
 */
#include "cli/open_connections.h"

#include "db/connection.h"

OpenConnections::~OpenConnections()
{
    for (Block *block = first_.next.load(); block;) {
        Block *next = block->next.load();
        delete block;
        block = next;
    }
}

OpenConnections::Entry &OpenConnections::Entry::operator=(Entry &&other) noexcept
{
    if (this != &other) {
        // Its own slot is emptied first, or nothing would clear that registration any more.
        if (slot_)
            slot_->store(nullptr);
        slot_ = other.slot_;
        other.slot_ = nullptr;
    }
    return *this;
}

OpenConnections::Entry::~Entry()
{
    if (slot_)
        slot_->store(nullptr);
}

OpenConnections::Entry OpenConnections::add(db::Connection &connection)
{
    for (Block *block = &first_;; block = block->next.load()) {
        for (std::atomic<db::Connection *> &slot : block->slots)
            if (!slot.load()) {
                slot.store(&connection);
                return Entry(slot);
            }
        // A 17th connection registered at once links a second block and takes its first slot.
        if (!block->next.load())
            block->next.store(new Block); // whole before it is linked
    }
}

void OpenConnections::abandonAll()
{
    for (Block *block = &first_; block; block = block->next.load())
        for (std::atomic<db::Connection *> &slot : block->slots)
            if (db::Connection *connection = slot.load())
                connection->abandon();
}
