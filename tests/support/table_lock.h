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
// waits at that table. When the run's statement for it arrives, a thread of
// its own waits `holdMs`, calls `whenReached` with the waiting session's id,
// and lets the table go.
class TableLock {
public:
    TableLock(const SandboxServer &server, const QString &database, const QString &table, int holdMs,
              std::function<void(const std::string &session)> whenReached = {});
    ~TableLock();  // waits for the thread
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    std::atomic<bool> reached{false};
    QElapsedTimer released; // started when the lock went

private:
    db::MysqlHandle session_;
    std::thread thread_;
};
