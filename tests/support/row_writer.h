#pragma once

#include "db/mysql_owners.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Sends one statement over and over on a session of its own (an insert of a
// row, a query, as an application does), until stopped, and keeps its
// longest wait for one: what a statement of ours makes the application wait.
// With a `pause`, it rests that long between two statements, as a client
// that does some work of its own between them.
class RowWriter {
public:
    RowWriter(db::MysqlHandle session, std::string statement, std::chrono::milliseconds pause = {});
    ~RowWriter() { stop(); }
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    // Once stopped, the figures below may be read.
    void stop();

    qint64 longestNs = 0;
    std::vector<qint64> tookNs; // each statement's time, in the order sent
    int writes = 0;
    std::string failure; // the server's message, where a write failed (the writer stops there)

private:
    db::MysqlHandle session_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
