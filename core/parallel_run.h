#pragma once

#include "core/maintenance_run.h"
#include "core/table_selection.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace db {
class Connection;
struct StatementProgress;
}

// A line of the log or a table's answer, in the order its work produced it.
struct WorkEvent {
    std::optional<LogLine> line;
    std::optional<TableOutcome> answer;
    const MaintenanceCommand *command = nullptr; // whose answer
};

// What a run sends for each table.
struct WorkPlan {
    const MaintenanceCommand *command = nullptr;
    StatementOptions options;
    // --auto-repair: a table whose answer is an error is repaired and checked
    // again, on the same connection, right away. Only a table its check found
    // damaged (a lock waited for too long is no damage), and a view only
    // with `repairViews` (a check for upgrade: REPAIR VIEW upgrades the
    // view's definition; it mends nothing else), and not checked again.
    bool autoRepair = false;
    bool repairViews = false;
    StatementOptions repairOptions, checkOptions;
};

// Where a run's events go, always in the order one connection would have
// produced them: database by database; in each, every table's own statement
// in turn, then the repairs and checks of --auto-repair. One call at a time.
struct WorkSink {
    std::function<void(const std::string &database)> databaseStarted;
    std::function<void(std::size_t done, std::size_t total, const std::string &table)> tableStarted;
    std::function<void(const std::string &database, const WorkEvent &event)> event;
    // After a table's repair and the check after it.
    std::function<void(const std::string &database, const std::string &table)> repaired;
    // A progress report of the statement in progress on `table`, on any
    // connection.
    std::function<void(const std::string &table, const db::StatementProgress &progress)> statementProgress;
};

// Sends a run's statements over one or more connections at once: the tables
// are handed out in order to whichever connection is free, each table's work
// on one connection from start to end. What comes back is handed to the sink
// in order, as soon as all before it has been; a table's line is so handed
// on before its statement is sent, exactly as with one connection. A failure
// (a lost connection, a statement refused without --force) ends the run: no
// connection starts another table, and the statements in progress are
// answered and handed on.
class ParallelRun {
public:
    // The databases, with how many of the tables (in order) are each one's.
    using Databases = std::vector<std::pair<std::string, std::size_t>>;
    using Table = SelectedTable;
    // What ended a run early.
    struct Failure {
        std::string message;
        std::optional<Table> refusedAt; // the table whose statement the server refused
    };

    // `connections` must outlive the run; each is switched with USE to the
    // database of its table where it is not there already. A connection
    // whose thread cannot be started (a process or memory limit) is left
    // out; workers() tells how many work.
    ParallelRun(std::vector<db::Connection *> connections, Databases databases, std::vector<Table> tables,
                WorkPlan plan, WorkSink sink);
    ~ParallelRun(); // stops, and waits for the connections' threads
    ParallelRun(const ParallelRun &) = delete;
    ParallelRun &operator=(const ParallelRun &) = delete;

    std::size_t workers() const { return threads_.size(); }
    // No table starts after this; the ones in progress finish. Any thread,
    // also a signal handler.
    void stop() { stopRequested_ = true; }
    // Waits for the connections' threads; returns what ended the run early
    // (the first failure in table order), if anything did.
    std::optional<Failure> wait();

private:
    struct Job {
        Table table;
        std::vector<WorkEvent> checked;  // the run's own statement
        std::vector<WorkEvent> repaired; // --auto-repair's repair and check
        bool started = false;
        bool checkDone = false;
        bool done = false;
        std::optional<Failure> failure;
    };
    // Where the delivery to the sink is.
    struct Cursor {
        std::size_t database = 0, job = 0; // job: the first of the database
        std::size_t inDatabase = 0;        // jobs of the database delivered
        bool announced = false;            // the database's start
        bool tableAnnounced = false;
        bool repairs = false;              // delivering the database's repairs
        std::size_t events = 0;            // of the current job's list
        bool ended = false;
    };

    void work(db::Connection &connection, std::size_t worker);
    void runJob(db::Connection &connection, std::size_t worker, std::string &database, Job &job);
    // Changes a job under the lock, then delivers what is now due.
    void record(const std::function<void()> &change);
    // Hands the sink everything due, in order. Under the lock.
    void deliver();
    // Hands on `events` from the cursor on; once `complete`, frees them.
    bool deliverJob(Job &job, std::vector<WorkEvent> &events, bool complete);

    std::vector<db::Connection *> connections_;
    Databases databases_;
    std::vector<Job> jobs_;
    WorkPlan plan_;
    WorkSink sink_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopRequested_{false};
    int running_ = 0; // threads still working; under the lock
    std::vector<const Job *> working_; // each worker's job now; under the lock
    std::string startFailure_;         // why no thread could be started
    Cursor cursor_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};
