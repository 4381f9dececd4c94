#pragma once

#include <functional>
#include <string>
#include <vector>

namespace db {
struct StatementProgress;
}

// What a run needs of one connection: a statement sent, and its answer or
// its error (db::Error). The engine runs on this, so that its rules can be
// tried with sessions that answer as a test says (ServerSession is the real
// one).
class Session {
public:
    using Row = std::vector<std::string>; // every column as text; NULL as ""
    using Rows = std::vector<Row>;
    using ProgressHandler = std::function<void(const db::StatementProgress &progress)>;

    virtual ~Session() = default;
    // Sends `sql` and returns the rows of its answer; throws db::Error when
    // the server refuses it, the connection is lost, or it answers with no
    // rows at all (not even an empty set).
    virtual Rows rows(const std::string &sql) = 0;
    // The same, with the names of the columns as the first row (for an
    // answer whose columns differ from server to server).
    virtual Rows namedRows(const std::string &sql) = 0;
    // Sends `sql`; whatever it answers is dropped.
    virtual void execute(const std::string &sql) = 0;
    // Each progress report of the statement in progress, on the thread that
    // waits for it; none: no reports.
    virtual void onProgress(ProgressHandler handler) = 0;
    // Gives up the wait for the statement in progress, which then fails.
    // Any thread, also a signal handler.
    virtual void abandon() = 0;
    // The server's id of the connection (CONNECTION_ID()), 0 where not known.
    virtual unsigned long connectionId() const { return 0; }
};
