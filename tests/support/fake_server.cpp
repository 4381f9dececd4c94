/*
 * Answers each statement under one mutex: it waits for open(), logs the statement, picks its
 * reply, then waits until the reply's conditions hold. Each change wakes the other sessions'
 * waits, so a reply in one thread can depend on what another has sent or had answered. Maintenance
 * statements are also tracked while in progress, to record which overlapped.
 */
#include "fake_server.h"

#include "db/db_error.h"

#include <algorithm>
#include <chrono>

namespace {

bool isMaintenance(const std::string &sql)
{
    for (const char *verb : {"ANALYZE ", "CHECK ", "OPTIMIZE ", "REPAIR "})
        if (sql.rfind(verb, 0) == 0)
            return true;
    return false;
}

} // namespace

void FakeServer::open()
{
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

std::vector<std::string> FakeServer::sent() const
{
    const std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeServer::overlaps() const
{
    const std::lock_guard lock(mutex_);
    return overlaps_;
}

Session::Rows FakeServer::answer(const std::string &sql)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
    // Counted before this sending is added, so the first gets index 0. With two replies, a third
    // sending has 2, cut to 1: the last reply again.
    const std::size_t sending = std::count(sent_.begin(), sent_.end(), sql);
    sent_.push_back(sql);
    if (isMaintenance(sql)) {
        for (const std::string &other : inProgress_)
            overlaps_.push_back(other + " | " + sql);
        inProgress_.insert(sql);
    }
    changed_.notify_all();
    FakeReply reply;
    if (const auto found = replies.find(sql); found != replies.end() && !found->second.empty())
        reply = found->second[std::min(sending, found->second.size() - 1)];
    else if (isMaintenance(sql))
        reply.rows = {{"t", "op", "status", "OK"}};

    // Checked every millisecond: the run's stop comes from outside. A case
    // whose order never comes fails here, not by hanging.
    auto due = [&] {
        // `runStopped` is called with the mutex held, so it must not call back into this server.
        return (reply.afterSent.empty() || std::count(sent_.begin(), sent_.end(), reply.afterSent) > 0)
               && (reply.afterAnswered.empty() || answered_.count(reply.afterAnswered) > 0)
               && (!reply.afterStop || (runStopped && runStopped()));
    };
    const auto held = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.holdMs);
    // The limit covers `holdMs` too: a reply held 12000 ms throws after 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!due() || std::chrono::steady_clock::now() < held) {
        if (std::chrono::steady_clock::now() > deadline) {
            answered_.insert(sql);
            // Erased by iterator, which removes one entry; erasing by value would also drop the
            // same statement in progress in another session.
            if (const auto found = inProgress_.find(sql); found != inProgress_.end())
                inProgress_.erase(found);
            changed_.notify_all();
            throw db::Error("the fake server waited in vain before answering " + sql);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (reply.stopsRun && stopRun) {
        // Unlocked so that the callback can use this server; the statement still counts as in
        // progress meanwhile.
        lock.unlock();
        stopRun();
        lock.lock();
    }
    answered_.insert(sql);
    if (const auto found = inProgress_.find(sql); found != inProgress_.end())
        inProgress_.erase(found);
    changed_.notify_all();
    if (reply.error)
        throw db::Error(reply.error, reply.message);
    return reply.rows;
}
