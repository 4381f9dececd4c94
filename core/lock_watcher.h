#pragma once

#include "core/run_plan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct MaintenanceCommand;
class Session;

// A hot table: the application never leaves it alone. A statement that may
// wait for its lock (an InnoDB OPTIMIZE needs one at its end, between the
// application's short transactions) queues every later query on the table
// behind it while it waits. The watcher, one more session beside the run's,
// watches the process list while a busy table's later try runs; before an
// application session has waited longer than --max-queue for a lock on the
// table, it ends our statement (KILL QUERY ID of our own statement, never another
// session's), where ending it is safe. The table is then busy, and tried
// again later (busy_table.h).

// Whether a statement may be ended without harm to the table. `begun`: it
// holds its lock and works (no longer waits for the lock). A MyISAM or Aria
// REPAIR or OPTIMIZE rewrites the table's files in place: ended half way,
// the table is left damaged. One that still waits for its lock has changed
// nothing. Everything else only reads, or builds a copy it may throw away
// (InnoDB's rebuild), or only counts (ANALYZE).
bool mayBeEnded(const MaintenanceCommand &command, std::string_view engine, bool begun);

// Whether a process-list state is a wait for a table's lock ("Waiting for
// table metadata lock", "Waiting for table level lock", "Waiting for table
// flush").
bool waitsForTableLock(std::string_view state);

// One row of the process list, as the watcher reads it.
struct ProcessRow {
    std::uint64_t id = 0, queryId = 0;
    std::string state, info;
    double waitedMs = 0; // in its current state (TIME_MS)
};

// A statement of ours being watched.
struct WatchedStatement {
    std::uint64_t connectionId = 0;
    const MaintenanceCommand *command = nullptr; // none: a LOCK TABLES, which changes nothing
    std::string engine; // the table's ("" not known)
    SelectedTable table;
    std::string statement; // as sent
};

// How the watcher looks: every LookMs while no one queues behind a
// statement watched; while someone does, again just before that wait would
// pass --max-queue, but no sooner than SoonestLookMs after the last look.
constexpr double LookMs = 50, SoonestLookMs = 5;

// The longest wait, in ms, of another session in `rows` (not `own`: the
// run's own) waiting for a lock with its query naming our table; -1 where
// none does.
double longestQueued(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                     const std::vector<std::uint64_t> &own);

// The query id of `ours` to end, or 0 to let it go on: where a session
// queued behind it (longestQueued) would have waited longer than
// `maxQueueMs` before a later look's KILL could free it (its wait, plus
// SoonestLookMs, plus `reactionMs`: a look's and a KILL's way to the server
// and back), and ending ours is safe whether or not it has begun: between
// the process list read and the KILL its lock may be granted, so a MyISAM or
// Aria REPAIR or OPTIMIZE is never ended (its wait is a LOCK TABLES of its
// own, watched with no command). An InnoDB OPTIMIZE is ended only while it
// waits for its lock. Only a row of ours running exactly the statement
// watched is ended.
std::uint64_t statementToEnd(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                             const std::vector<std::uint64_t> &own, double maxQueueMs, double reactionMs);

// In how many ms to look again for `ours`: LookMs, or sooner where a session
// queued behind it would otherwise pass `maxQueueMs` (less `reactionMs`)
// before the next look; never sooner than SoonestLookMs.
double nextLookMs(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                  const std::vector<std::uint64_t> &own, double maxQueueMs, double reactionMs);

// The query id of `ours` to end as the run stops, or 0: where it still
// waits for its lock, and ending it is safe whether or not it has begun.
std::uint64_t waitingToEnd(const WatchedStatement &ours, const std::vector<ProcessRow> &rows);

// Whether `session` sees the other users' sessions in the process list
// (the PROCESS privilege): a watcher that does not cannot tell who queues.
bool seesEverySession(Session &session);

// The watcher's session and its thread. Asks the process list every LookMs
// while a statement is watched and no one queues behind it, sooner while
// someone does (nextLookMs), and nothing while none is watched.
class LockWatcher {
public:
    // `session` is used on the watcher's thread alone.
    LockWatcher(std::unique_ptr<Session> session, double maxQueueSeconds);
    ~LockWatcher();
    LockWatcher(const LockWatcher &) = delete;
    LockWatcher &operator=(const LockWatcher &) = delete;

    // The run's own sessions, never taken for the application's.
    void ownSession(std::uint64_t connectionId);
    // Watches `statement` from now until unwatch(`ticket`).
    int watch(WatchedStatement statement);
    // Stops watching; whether the watcher ended the statement.
    bool unwatch(int ticket);
    // The run stops: every statement watched that still waits for its lock
    // is ended at the next look (within LookMs), rather than waiting on.
    // Any thread, also a signal handler.
    void endWaits() { endWaits_ = true; }
    // So from `deadline` on (the run's time limit, which no session may be
    // free to notice while its statement waits).
    void endWaitsAt(std::chrono::steady_clock::time_point deadline) { endWaitsAt_ = deadline.time_since_epoch().count(); }

private:
    void loop();

    std::unique_ptr<Session> session_;
    const double maxQueueMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, WatchedStatement> watched_; // under the lock
    std::map<int, bool> ended_;                // under the lock
    std::vector<std::uint64_t> own_;           // under the lock
    int nextTicket_ = 0;
    bool stop_ = false;
    std::atomic<bool> endWaits_{false};
    std::atomic<std::chrono::steady_clock::rep> endWaitsAt_{std::chrono::steady_clock::duration::max().count()};
    std::thread thread_;
};
