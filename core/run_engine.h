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
// try after the first is a turn of the same job at the back of the run,
// added as the try before it is handed on, so that the order does not
// depend on the number of sessions.
class RunEngine {
public:
    // What ended a run early.
    struct Failure {
        std::exception_ptr error; // as thrown: a db::Error where the server or the connection failed
        std::string message;
        std::optional<SelectedTable> at = {}; // the table in progress, if one was
        bool refused = false;                 // the server refused its statement (the connection is intact)
        // The run was stopping already: the statement's answer was given up
        // (a second interrupt abandons the connections) or lost meanwhile.
        bool afterStop = false;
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
    // After wait(): the tables whose statement was in progress as the run,
    // stopping, gave up its connection or lost it (Failure::afterStop): begun
    // and never answered, in the run's order.
    std::vector<SelectedTable> unanswered() const;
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
    // What a table's current try has sent and heard, until handed on.
    struct Heard {
        std::vector<WorkEvent> checked;  // the run's own statement
        std::vector<WorkEvent> repaired; // --auto-repair's repair and check
        bool checkDone = false;
        bool repairNotChecked = false; // repaired, and stopped before the check after it
    };
    // A busy table's tries, across them all.
    struct BusyTries {
        int tries = 0; // refused so far
        // When the first was sent, the last, and when the next may be.
        std::chrono::steady_clock::time_point firstTry{}, lastTry{}, notBefore{};
        double refusedSeconds = 0; // spent in the refused ones
        bool refused = false;      // the current try was refused: the table was held
        bool again = false;        // refused, and to be tried again
        bool timedOut = false;     // a later try not sent: its turn came after the busy timeout
        std::string holders;       // refused and given up: who held it
        bool repairing = false;    // --auto-repair's repair is what is tried (again)
        std::optional<TableOutcome> lastRefusal; // said for the table where the run stops before its next try
        // An InnoDB OPTIMIZE refused: the transactions open all through its
        // try (INNODB_TRX's trx_id), which its next try waits to see gone.
        std::vector<std::string> heldBy;
    };
    // A table of the plan, from its first try to its last.
    struct Job {
        SelectedTable table;
        // The turn of its current try (turns_): its place in the plan, then
        // each later try's at the back of the run. Whether that try was
        // begun and has ended, and how the table ended where not answered.
        std::size_t turn = 0;
        bool started = false;
        bool done = false;
        std::optional<double> unfit; // not started: predicted to take this long, past the deadline
        std::optional<Failure> failure;
        Heard heard;
        BusyTries busy;
        std::optional<RepairRowCount> rowCount; // before its repair, where the plan marked it
    };
    // Where the delivery to the observer is: database by database, then the
    // later tries of busy tables in their turns.
    struct Cursor {
        std::size_t database = 0, first = 0; // first: the database's first job
        std::size_t laterTry = 0;            // after the databases: the turn handed on
        // Within that database or later try:
        bool announced = false;              // the database's start
        std::size_t table = 0;               // its jobs delivered (of its tables, then of its repairs)
        bool repairs = false;                // delivering the database's repairs
        bool tableAnnounced = false;
        std::size_t events = 0;              // of the current job's list
    };

    void work(Session &session, std::size_t worker);
    // Whether no statement is to start: stopped, or its deadline passed
    // (which stops it).
    bool stopping();
    // The next turn to work, and its job; none when all are taken. A
    // view's statement runs beside no other (REPAIR VIEW on one connection
    // fails while another repairs a table it reads, and that must not
    // depend on how many connections there are): a view starts once every
    // turn before it is done, and a turn after a view once the view is done.
    struct Taken {
        std::size_t turn;
        Job &job;
    };
    std::optional<Taken> take();
    // Whether the try of `turn` has ended. Under the lock.
    bool turnDone(std::size_t turn) const;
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
    void recordBusyTry(Session &session, Job &job, const MaintenanceCommand &command, TableOutcome refused,
                       std::vector<WorkEvent> &events, std::vector<std::string> heldBy = {});
    // The transactions of other sessions open for at least `seconds` (those
    // that may have held a refused try's table all through it).
    std::vector<std::string> openTransactions(Session &session, double seconds);
    // Waits until none of `job`'s heldBy is open any more, or its busy
    // timeout is over, or the run stops: a rebuild is not begun again only
    // to be thrown away.
    void awaitHolders(Session &session, const Job &job);
    // Gives `job`, busy and handed on, its next try: a turn at the back of
    // the run. Under the lock.
    void tryAgainLater(Job &job);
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
    // `over`: no job starts any more. Each part returns whether it is
    // complete, so that the cursor moves on.
    void deliver();
    bool deliverDatabase(bool over);
    bool deliverLaterTry(bool over);
    // A job's start and its own statement's events; its repairs.
    bool deliverTable(Job &job, std::size_t turn);
    // Whether the current try of `job`, done, was refused at its first
    // statement: it heard nothing but the refusal. (Where its check got
    // through, the repair after it may still have been refused.)
    static bool refusedAtOnce(const Job &job);
    void deliverRepairs(Job &job);
    // Calls the observer with what is queued, with `lock` released, so that
    // a slow observer (a history that waits for its file) holds up no
    // session but its caller's. One thread at a time: one that finds
    // another handing on leaves its calls to it, which keeps their order.
    void handOn(std::unique_lock<std::mutex> &lock);
    // Hands on `events` from the cursor on; once `complete`, frees them and
    // says how the try ended (Busy: refused, and tried again where
    // BusyTries::again).
    enum class Handed { NotYet, Answered, Busy };
    Handed deliverEvents(Job &job, std::vector<WorkEvent> &events, bool complete);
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
    std::vector<std::pair<std::string, std::size_t>> databases_; // the plan's: each one's count of jobs
    std::vector<Job> jobs_; // the plan's tables, in order
    // Each turn's job: the plan's in order, then the later tries of busy
    // tables, added as their try before is handed on (so that their order
    // does not depend on the number of sessions); under the lock.
    std::vector<std::size_t> turns_;
    RunStatements statements_;
    RunObserver &observer_;
    RunResult &result_;
    const std::string current_;
    std::size_t next_ = 0;          // the next turn to take; under the lock
    std::size_t firstNotDone_ = 0;  // every turn before it is done; under the lock
    std::set<std::size_t> viewsTaken_; // the turns of views taken and not done; under the lock
    std::condition_variable turn_;  // a turn done, or one added
    int takersWaiting_ = 0;         // sessions waiting for their turn; under the lock
    std::size_t laterTriesDue_ = 0;    // busy tries done whose next try is not added yet; under the lock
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
