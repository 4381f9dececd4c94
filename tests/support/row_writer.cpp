/*
 * Repeats one statement on a thread of its own and times each round. The figures and failure are
 * plain fields written by that thread, so they may be read only after stop() has joined it.
 */
#include "support/row_writer.h"

#include <QElapsedTimer>

#include <algorithm>

RowWriter::RowWriter(db::MysqlHandle session, std::string statement, std::chrono::milliseconds pause)
    : session_(std::move(session))
{
    thread_ = std::thread([this, statement = std::move(statement), pause] {
        while (!stop_ && failure.empty()) {
            QElapsedTimer took;
            took.start();
            if (mysql_query(session_.get(), statement.c_str()) != 0)
                failure = mysql_error(session_.get());
            else if (MYSQL_RES *rows = mysql_store_result(session_.get())) // a reader's
                mysql_free_result(rows);
            // Includes fetching the result, and counts a failed statement too, before the loop
            // ends.
            tookNs.push_back(took.nsecsElapsed());
            longestNs = std::max(longestNs, tookNs.back());
            ++writes;
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
    });
}

void RowWriter::stop()
{
    // Looked at only between rounds, so the join waits for the running statement and its pause.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}
