#pragma once

#include "core/busy_table.h"
#include "core/maintenance_command.h"
#include "core/predicted_duration.h"
#include "core/repair_row_count.h"
#include "core/run_plan.h"
#include "core/table_answer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LockWatcher;
class RunObserver;
class RunResult;
class Session;
class TableGate;

// How long a busy table is tried again, and a table may wait at the gates,
// where a run says nothing else (seconds; --busy-timeout, --max-wait).
inline constexpr int DefaultBusyTimeout = 300;
inline constexpr int DefaultMaxWait = 600;

// What a run sends for each table.
struct RunStatements {
    const MaintenanceCommand *command = nullptr;
    StatementOptions options = {};
    // --auto-repair: a table whose answer is an error is repaired and checked
    // again, on the same connection, right away. Only a table its check found
    // damaged (a lock waited for too long is no damage), and a view only
    // with `repairViews` (a check for upgrade: REPAIR VIEW upgrades the
    // view's definition; it mends nothing else), flushed from the server's
    // cache and checked again.
    bool autoRepair = false;
    bool repairViews = false;
    StatementOptions repairOptions = {}, checkOptions = {};
    // Asked before a table whether it must wait (none: no table waits), at
    // most once a second while they let them by; they must outlive the run.
    // A wait longer than `maxWaitSeconds` ends the run, and so does a gate
    // that throws.
    std::vector<TableGate *> gates = {};
    double maxWaitSeconds = DefaultMaxWait;
    // Each table's statement (a REPAIR of tables a check found damaged)
    // followed at once by a CHECK of it, judged as --auto-repair's is.
    bool checkAfter = false;
    // A table whose statement another session's lock refused (busy_table.h)
    // goes to the back of the run, and is tried again after a pause
    // (busyPause) until this many seconds after its first try; 0: one try.
    // None: such a refusal is the table's answer like any other (sessions
    // that wait for locks: --lock-wait-timeout).
    std::optional<double> busyTimeout = DefaultBusyTimeout;
    // Where busy tables are tried again: the watcher of a hot table
    // (lock_watcher.h), made once, by the first later try of a busy table
    // (a run with no busy table opens no session for it); what it returns
    // must outlive the run. A try after a refused one waits for its lock
    // (until the busy timeout), so that it gets the lock between the
    // application's short transactions, and is watched; one the watcher
    // ended is busy. None, or none made: no statement waits for a lock.
    std::function<LockWatcher *()> watcher = {};
    // --time-limit: no statement starts after this (one in progress
    // finishes); the tables not begun are left for the next run.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
    // With a deadline: each table's predicted seconds (predicted_duration.h),
    // where known. A table predicted to end after the deadline is not
    // started, and left for the next run (unfit()); the run goes on with
    // the tables after it, which may fit.
    Predictions predicted = {};

    // ANALYZE, OPTIMIZE and REPAIR (the run's and --auto-repair's) sent
    // NO_WRITE_TO_BINLOG: not written to the server's binary log, so not
    // replicated, and on a Galera node run on that node alone. CHECK is
    // never logged.
    void keepLocal()
    {
        options.noWriteToBinlog = true;
        repairOptions.noWriteToBinlog = true;
    }
};

// The one engine of every run, the window's (one session) and the command
// line's (one or more): sends the plan's statements over the sessions at
// once, the tables handed out in order to whichever session is free, each
// table's work on one session from start to end. What comes back is judged
// into the run's result and handed to the observer in order, as soon as all
// before it has been; a table's start is so handed on before its statement
// is sent, exactly as with one session. A failure (a lost connection, a
// statement refused without force) ends the run: no session starts another
// table, and the statements in progress are answered and handed on.
// A busy table (RunStatements::busyTimeout) is handed on where its first
// try was refused, and again where it was done at last or given up: each
// try after the first is a job of its own at the back of the run, added as
// the first try is handed on, so that the order does not depend on the
// number of sessions.
class RunEngine {
public:
    // What ended a run early.
    struct Failure {
        std::exception_ptr error; // as thrown: a db::Error where the server or the connection failed
        std::string message;
        std::optional<SelectedTable> at = {}; // the table in progress, if one was
        bool refused = false;                 // the server refused its statement (the connection is intact)
    };

    // `sessions`, `observer` and `result` must outlive the run. Each session
    // is switched with USE to the database of its table where it is not
    // there already; `current` is the database they are in at the start.
    // Every session but the first gets a thread of its own, started here; a
    // session whose thread cannot be started (a process or memory limit) is
    // left out, and workers() tells how many work.
    RunEngine(std::vector<Session *> sessions, RunPlan plan, RunStatements statements, RunObserver &observer,
              RunResult &result, std::string current = {});
    ~RunEngine(); // stops, and waits for the sessions' threads
    RunEngine(const RunEngine &) = delete;
    RunEngine &operator=(const RunEngine &) = delete;

    std::size_t workers() const { return sessions_.size(); }
    // No table starts after this; the ones in progress finish. Any thread,
    // also a signal handler.
    void stop();
    bool stopped() const { return stopRequested_; }
    // Whether the run stopped at its deadline (RunStatements::deadline).
    bool timeUp() const { return timeUp_; }
    // After wait(): the tables not begun (a busy table's later try too).
    std::size_t left() const;
    // After wait(): those of them not started for their predicted seconds
    // (RunStatements::predicted), in the run's order.
    std::vector<std::pair<SelectedTable, double>> unfit() const;
    // Works the first session's share of the tables on the calling thread
    // (one thread fewer: with one session, a run costs no thread and no
    // locking in the C library), then waits for the other sessions' threads.
    // Returns what ended the run early (the first failure in table order),
    // if anything did.
    std::optional<Failure> wait();

private:
    // A statement about to be sent (no answer), or its answer.
    struct WorkEvent {
        const MaintenanceCommand *command;
        std::optional<TableOutcome> answer;
        bool busy = false; // the answer of a try another session's lock refused
    };
    struct Job {
        SelectedTable table;
        std::vector<WorkEvent> checked;  // the run's own statement
        std::vector<WorkEvent> repaired; // --auto-repair's repair and check
        bool started = false;
        bool checkDone = false;
        bool done = false;
        bool repairNotChecked = false; // repaired, and stopped before the check after it
        std::optional<double> unfit;   // not started: predicted to take this long, past the deadline
        std::optional<Failure> failure;
        // A busy table's: its tries so far, when the first was sent, the
        // time spent in those refused, and when the next may be sent.
        int tries = 0;
        std::chrono::steady_clock::time_point firstTry{}, lastTry{}, notBefore{};
        double refusedSeconds = 0;
        bool retry = false;      // a later try, at the back of the run
        bool busy = false;       // this try was refused: the table was held
        bool triedAgain = false; // busy, and to be tried again
        std::string holders;     // busy and given up: who held it
        bool repairing = false;  // --auto-repair's repair is what is tried (again)
        std::optional<TableOutcome> refused; // a later try's: the answer of the try before it
        std::optional<RepairRowCount> rowCount; // before its repair, where the plan marked it
        // An InnoDB OPTIMIZE refused: the transactions open all through its
        // try (INNODB_TRX's trx_id), which its next try waits to see gone.
        std::vector<std::string> heldBy;
    };
    // Where the delivery to the observer is.
    struct Cursor {
        std::size_t database = 0, job = 0; // job: the first of the database
        std::size_t inDatabase = 0;        // jobs of the database delivered
        bool announced = false;            // the database's start
        bool tableAnnounced = false;
        bool repairs = false;              // delivering the database's repairs
        std::size_t events = 0;            // of the current job's list
        bool ended = false;
    };

    void work(Session &session, std::size_t worker);
    // Whether no statement is to start: stopped, or its deadline passed
    // (which stops it).
    bool stopping();
    // The next job to work, none when all are taken. A view's statement
    // runs beside no other (REPAIR VIEW on one connection fails while
    // another repairs a table it reads, and that must not depend on how
    // many connections there are): a view starts once every job before it
    // is done, and a job after a view once the view is done.
    std::optional<std::size_t> take();
    // Waits while the gate holds the next table back, or until the run is
    // stopped; throws when the wait grows too long.
    void waitAtGate(Session &session);
    void runJob(Session &session, std::size_t worker, std::string &database, Job &job);
    // Sends `command`'s statement for `table`, recording its start and its
    // answer in `events`. `busyJob`: the job whose own statement it is,
    // which may find the table busy (its own statement, or with
    // --auto-repair the repair). `rowCount`: the table's rows before its
    // repair (RepairRowCount), counted here where not yet, and compared
    // after a repair.
    enum class Sent { Clean, Damaged, Busy };
    Sent send(Session &session, const MaintenanceCommand &command, const StatementOptions &options,
              const SelectedTable &table, std::vector<WorkEvent> &events, Job *busyJob = nullptr,
              std::optional<RepairRowCount> *rowCount = nullptr);
    // Records `refused`, the answer of a try of `job` that the table's
    // holder refused, in `events`, and whether the table is tried again.
    void busy(Session &session, Job &job, const MaintenanceCommand &command, TableOutcome refused,
              std::vector<WorkEvent> &events, std::vector<std::string> heldBy = {});
    // The transactions of other sessions open for at least `seconds` (those
    // that may have held a refused try's table all through it).
    std::vector<std::string> openTransactions(Session &session, double seconds);
    // Waits until none of `job`'s heldBy is open any more, or its busy
    // timeout is over, or the run stops: a rebuild is not begun again only
    // to be thrown away.
    void awaitHolders(Session &session, const Job &job);
    // Adds the next try of `job`, busy, at the back of the run. Under the lock.
    void tryAgainLater(const Job &job);
    // Changes a job under the lock, then delivers what is now due.
    // A template, not a std::function: called several times a table.
    template <typename Change>
    void record(const Change &change)
    {
        std::unique_lock lock(mutex_);
        change();
        deliver();
        handOn(lock);
    }
    // Queues for the observer everything due, in order. Under the lock.
    void deliver();
    // Calls the observer with what is queued, with `lock` released, so that
    // a slow observer (a history that waits for its file) holds up no
    // session but its caller's. One thread at a time: one that finds
    // another handing on leaves its calls to it, which keeps their order.
    void handOn(std::unique_lock<std::mutex> &lock);
    // Hands on `events` from the cursor on; once `complete`, frees them.
    bool deliverJob(Job &job, std::vector<WorkEvent> &events, bool complete);
    BusyReport busyReport(const Job &job, BusyReport::Stage stage) const;
    // After REPAIR VIEW: the server answers from the view's definition before
    // the repair until the view leaves its cache, this run's check and later
    // runs' alike. False where it may not be flushed (no RELOAD privilege).
    static bool flushView(Session &session, const SelectedTable &view);

    // The watcher, made at the first call (none: no watcher).
    LockWatcher *lockWatcher();
    // Each session's connection id, asked once and told the watcher
    // (0: not known).
    std::uint64_t connectionId(Session &session);

    std::vector<Session *> sessions_;
    std::vector<std::uint64_t> connectionIds_; // each session's, once asked; under the lock
    std::once_flag watcherMade_;
    std::atomic<LockWatcher *> watcher_{nullptr};
    // Deques: a busy table's later try is added while jobs are worked.
    std::deque<std::pair<std::string, std::size_t>> databases_;
    std::deque<Job> jobs_;
    std::size_t planned_ = 0; // the jobs of the plan, before any later try
    RunStatements statements_;
    RunObserver &observer_;
    RunResult &result_;
    const std::string current_;
    std::size_t next_ = 0;          // the next job to take; under the lock
    std::size_t firstNotDone_ = 0;  // every job before it is done; under the lock
    std::set<std::size_t> viewsTaken_; // views taken and not done; under the lock
    std::condition_variable turn_;  // a job done
    int takersWaiting_ = 0;         // sessions waiting for their turn; under the lock
    std::size_t retriesDue_ = 0;    // busy tries done whose next try is not added yet; under the lock
    std::atomic<bool> stopRequested_{false}, timeUp_{false};
    int running_ = 0; // threads still working; under the lock
    std::vector<const Job *> working_; // each worker's job now; under the lock
    bool firstWorked_ = false;         // by wait()'s caller
    std::optional<Failure> gateFailure_; // a wait at the gate that ended the run; under the lock
    std::optional<std::chrono::steady_clock::time_point> waitSaid_; // when a wait was last told; under the lock
    std::optional<std::chrono::steady_clock::time_point> gatePassed_; // when the gate last let a table by; likewise
    Cursor cursor_;
    // The observer's calls queued and not made yet, and whether a thread is
    // making them; under the lock.
    class Outbox;
    std::unique_ptr<Outbox> outbox_;
    bool handingOn_ = false;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};
