#pragma once

#include "db/connection_settings.h"
#include "db/mysql_owners.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace db {

class Query;

// How far the statement in progress is, as a MariaDB server reports it
// (every progress_report_time seconds, for the statements that keep count:
// Aria's REPAIR and CHECK, a copying ALTER TABLE, ...).
struct StatementProgress {
    unsigned int stage = 0, stages = 0; // from 1
    double percent = 0;                 // of the stage
    std::string stageName = {};         // "Repair by sorting"

    // "Stage 1 of 2: Repair by sorting"
    std::string stageText() const;
};

// One connection to a MySQL or MariaDB server. One thread at a time may use
// it; only abandon() may be called from any thread.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the connection with `settings`; does nothing when one is open
    // already. Throws db::Error when it cannot be opened, and when TLS
    // was asked for (here or in the option files) but the server offers none:
    // such a connection is closed before any statement is sent.
    void connect(const ConnectionSettings &settings);
    // Closes the connection and every query on it; does nothing when closed.
    void disconnect();
    bool connected() const { return mysql_ != nullptr; }
    // The server's id of the connection (CONNECTION_ID()); 0 when closed.
    unsigned long id() const;

    // Gives up the wait for the server in progress, and every later one: a
    // connect fails as if timed out, a statement as if the connection were
    // lost (the server finishes it on its own). Callable from any thread, for
    // a program that is going away.
    void abandon() { abandoned_ = true; }

    // Called with each progress report of the server, on the thread that
    // waits for the statement; must not throw. Set before connect() or
    // between statements.
    using ProgressHandler = std::function<void(const StatementProgress &progress)>;
    void onProgress(ProgressHandler handler) { progressHandler_ = std::move(handler); }

private:
    friend class Query;
    // The open handle, for the queries. Throws db::Error when not connected.
    MYSQL *handle() const;
    // Waits until the socket of `mysql` is ready for what a non-blocking
    // client call asked for (`status`), and returns what it is ready for.
    int waitForServer(MYSQL *mysql, int status) const;
    static void reportProgress(const MYSQL *mysql, unsigned int stage, unsigned int stages, double percent,
                               const char *stageName, unsigned int length);
    void attach(Query *query);
    void detach(Query *query);

    MysqlHandle mysql_;
    std::vector<Query *> queries_;
    std::atomic<bool> abandoned_{false};
    ProgressHandler progressHandler_;
};

} // namespace db
