#pragma once

#include "db/mysql_owners.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class SandboxServer;

// Holds a write lock on one table from a connection of its own, so that a run
// waits at that table (--lock-wait-timeout) or finds it busy. When the run's
// statement for it arrives, a thread of its own waits `holdMs` (or until
// release()), calls `whenReached` with the session's id, and lets the table
// go.
class TableLock {
public:
    TableLock(const SandboxServer &server, const QString &database, const QString &table, int holdMs,
              std::function<void(const std::string &session)> whenReached = {});
    ~TableLock();  // waits for the thread
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    // Lets the table go now, rather than after `holdMs`: a test holds the
    // lock with a generous ceiling until what it waits for has happened.
    void release() { releaseNow_ = true; }

    std::atomic<bool> reached{false};
    std::atomic<bool> letGo{false}; // the table is free again
    QElapsedTimer released;          // started when the lock went; read it once the lock is gone

private:
    std::atomic<bool> releaseNow_{false};
    db::MysqlHandle session_;
    std::thread thread_;
};
