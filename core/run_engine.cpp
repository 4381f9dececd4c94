#include "core/run_engine.h"

#include "core/answer_judging.h"
#include "core/lock_watcher.h"
#include "core/repair_row_count.h"
#include "core/run_observer.h"
#include "core/run_result.h"
#include "core/session.h"
#include "core/table_gate.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// The answer rows of the maintenance statements: Table, Op, Msg_type, Msg_text.
constexpr std::size_t OpColumn = 1;
constexpr std::size_t MessageTypeColumn = 2;
constexpr std::size_t MessageTextColumn = 3;
// ER_OPTION_PREVENTS_STATEMENT: the server is read-only.
constexpr unsigned int OptionPreventsStatement = 1290;

std::vector<AnswerRow> answerRows(Session::Rows rows)
{
    if (rows.empty())
        throw db::Error("The statement answered with no rows");
    std::vector<AnswerRow> answer;
    answer.reserve(rows.size());
    for (Session::Row &row : rows) {
        if (row.size() <= MessageTextColumn)
            throw db::Error("The answer has " + std::to_string(row.size()) + " columns, where a maintenance "
                            "statement's has 4");
        answer.push_back({std::move(row[OpColumn]), std::move(row[MessageTypeColumn]),
                          std::move(row[MessageTextColumn])});
    }
    return answer;
}

// The table's engine, as the server names it ("" where it cannot tell).
std::string engineOf(Session &session, const SelectedTable &table)
{
    try {
        const Session::Rows rows = session.rows("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                                + db::stringLiteral(table.database) + " AND TABLE_NAME = "
                                                + db::stringLiteral(table.name));
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    } catch (const db::Error &refused) {
        if (!refused.refusedByServer())
            throw;
        return {};
    }
}

} // namespace

// The observer's calls as deliver() makes them, under the engine's lock,
// each with copies of its arguments, to be made outside it (handOn()).
class RunEngine::Outbox : public RunObserver {
public:
    using Call = std::function<void(RunObserver &)>;

    void databaseStarted(const std::string &database) override
    {
        add([=](RunObserver &observer) { observer.databaseStarted(database); });
    }
    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override
    {
        add([=](RunObserver &observer) { observer.tableStarted(done, total, table); });
    }
    void statementStarted(const std::string &database, const MaintenanceCommand &command,
                          const std::string &table) override
    {
        add([=, command = &command](RunObserver &observer) { observer.statementStarted(database, *command, table); });
    }
    void statementAnswered(const std::string &database, const MaintenanceCommand &command,
                           const TableOutcome &answer, Severity worst) override
    {
        add([=, command = &command](RunObserver &observer) {
            observer.statementAnswered(database, *command, answer, worst);
        });
    }
    void tableFailed(const std::string &database, const std::string &table, const std::string &message) override
    {
        add([=](RunObserver &observer) { observer.tableFailed(database, table, message); });
    }
    void repairLostRows(const std::string &database, const std::string &table, const RowsLost &lost) override
    {
        add([=](RunObserver &observer) { observer.repairLostRows(database, table, lost); });
    }
    void cannotRepair(const std::string &database, const std::string &table) override
    {
        add([=](RunObserver &observer) { observer.cannotRepair(database, table); });
    }
    void tableBusy(const std::string &database, const MaintenanceCommand &command, const TableOutcome *refused,
                   const BusyReport &report) override
    {
        add([=, command = &command, refused = refused ? std::optional(*refused) : std::nullopt](RunObserver &observer) {
            observer.tableBusy(database, *command, refused ? &*refused : nullptr, report);
        });
    }
    void statementProgress(const std::string &table, const db::StatementProgress &progress) override
    {
        add([=](RunObserver &observer) { observer.statementProgress(table, progress); });
    }
    void waiting(const std::string &reason, double seconds) override
    {
        add([=](RunObserver &observer) { observer.waiting(reason, seconds); });
    }

    bool empty() const { return calls_.empty(); }
    std::vector<Call> take() { return std::exchange(calls_, {}); }

private:
    void add(Call call) { calls_.push_back(std::move(call)); }

    std::vector<Call> calls_;
};

RunEngine::RunEngine(std::vector<Session *> sessions, RunPlan plan, RunStatements statements, RunObserver &observer,
                     RunResult &result, std::string current)
    : sessions_(std::move(sessions)), databases_(plan.databases.begin(), plan.databases.end()),
      statements_(std::move(statements)),
      observer_(observer), result_(result), current_(std::move(current)), outbox_(std::make_unique<Outbox>())
{
    result_.addDatabasesNotListed(plan.databasesNotListed);
    jobs_.resize(plan.tables.size());
    turns_.resize(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        jobs_[i].table = std::move(plan.tables[i]);
        jobs_[i].turn = turns_[i] = i;
    }
    cursor_.laterTry = jobs_.size();
    working_.assign(sessions_.size(), nullptr);
    connectionIds_.assign(sessions_.size(), 0);
    const std::lock_guard lock(mutex_); // no thread hands on anything before all are started
    for (std::size_t worker = 0; worker < sessions_.size(); ++worker) {
        Session *session = sessions_[worker];
        session->onProgress([this, worker](const db::StatementProgress &progress) {
            std::unique_lock lock(mutex_);
            if (working_[worker])
                outbox_->statementProgress(working_[worker]->table.name, progress);
            handOn(lock);
        });
        if (worker == 0)
            continue; // wait()'s caller works this one
        try {
            threads_.emplace_back([this, session, worker] { work(*session, worker); });
        } catch (const std::exception &) {
            session->onProgress({});
            sessions_.resize(worker); // the run goes on with the sessions it has threads for
            break;
        }
    }
    running_ = static_cast<int>(sessions_.size());
}

RunEngine::~RunEngine()
{
    stop();
    wait();
    for (Session *session : sessions_)
        session->onProgress({});
}

std::optional<RunEngine::Failure> RunEngine::wait()
{
    if (!firstWorked_ && !sessions_.empty()) {
        firstWorked_ = true;
        work(*sessions_.front(), 0);
    }
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    const std::lock_guard lock(mutex_);
    for (std::size_t turn = 0; turn < turns_.size(); ++turn) {
        const Job &job = jobs_[turns_[turn]];
        if (!job.failure || job.turn != turn) // a failure ends a job's tries: it is its last turn's
            continue;
        if (job.failure->refused)
            result_.refused(job.table.database, job.table.name);
        return job.failure;
    }
    return gateFailure_;
}

void RunEngine::waitAtGate(Session &session)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    if (statements_.gates.empty())
        return;
    const auto reasonToWait = [&] {
        for (TableGate *gate : statements_.gates)
            if (std::string reason = gate->reasonToWait(session); !reason.empty())
                return reason;
        return std::string();
    };
    {
        // Asked at most once a second while it lets tables through: a
        // status read can cost more than a small table's CHECK.
        const std::lock_guard lock(mutex_);
        if (gatePassed_ && Clock::now() - *gatePassed_ < 1s)
            return;
    }
    const auto since = Clock::now();
    for (std::string reason = reasonToWait(); !reason.empty() && !stopping(); reason = reasonToWait()) {
        const auto now = Clock::now();
        const double waited = std::chrono::duration<double>(now - since).count();
        if (waited >= statements_.maxWaitSeconds)
            throw std::runtime_error(reason + ": waited " + std::to_string(std::lround(waited))
                                     + " s for it, the longest wait allowed; the run stopped");
        {
            // Once as a wait starts, then every 10 s while the run waits, on
            // whichever session.
            std::unique_lock lock(mutex_);
            if (!waitSaid_ || now - *waitSaid_ >= 10s) {
                outbox_->waiting(reason, waited);
                waitSaid_ = now;
            }
            handOn(lock);
        }
        // Asked again soon: flow control pauses are mostly short.
        for (auto slept = 0ms; slept < 250ms && !stopRequested_; slept += 25ms)
            std::this_thread::sleep_for(25ms);
    }
    const std::lock_guard lock(mutex_);
    gatePassed_ = Clock::now();
}

void RunEngine::work(Session &session, std::size_t worker)
{
    std::string database = current_; // where this session is now
    while (!stopRequested_) {
        try {
            waitAtGate(session);
        } catch (const std::exception &error) {
            stop();
            const std::lock_guard lock(mutex_);
            if (!gateFailure_)
                gateFailure_ = Failure{std::current_exception(), error.what()};
            break;
        }
        if (stopping())
            break;
        const std::optional<Taken> taken = take();
        if (!taken || stopping())
            break;
        Job &job = taken->job;
        std::optional<Failure> failure;
        try {
            runJob(session, worker, database, job);
        } catch (const db::Error &error) {
            failure = Failure{std::current_exception(), error.what(), job.table, error.refusedByServer(), stopRequested_};
            stop();
        } catch (const std::exception &error) {
            failure = Failure{std::current_exception(), error.what(), job.table, false, stopRequested_};
            stop();
        }
        record([&] {
            job.failure = std::move(failure);
            job.done = job.heard.checkDone = true;
            working_[worker] = nullptr;
            while (firstNotDone_ < turns_.size() && turnDone(firstNotDone_))
                ++firstNotDone_;
            if (job.table.view)
                viewsTaken_.erase(taken->turn);
            if (takersWaiting_ > 0)
                turn_.notify_all();
        });
    }
    record([this] { --running_; });
}

void RunEngine::stop()
{
    stopRequested_ = true;
    if (LockWatcher *watcher = watcher_)
        watcher->endWaits(); // a later try waiting for its lock waits no longer
}

bool RunEngine::stopping()
{
    if (statements_.deadline && !stopRequested_ && std::chrono::steady_clock::now() >= *statements_.deadline) {
        timeUp_ = true;
        stop();
    }
    return stopRequested_;
}

std::size_t RunEngine::left() const
{
    // A busy table whose later try was not begun is left too.
    return std::size_t(std::count_if(jobs_.begin(), jobs_.end(), [](const Job &job) { return !job.started; }));
}

std::vector<SelectedTable> RunEngine::unanswered() const
{
    std::vector<SelectedTable> unanswered;
    for (const Job &job : jobs_)
        if (job.failure && job.failure->afterStop)
            unanswered.push_back(job.table);
    return unanswered;
}

std::vector<std::pair<SelectedTable, double>> RunEngine::unfit() const
{
    std::vector<std::pair<SelectedTable, double>> unfit;
    for (const Job &job : jobs_)
        if (job.unfit)
            unfit.emplace_back(job.table, *job.unfit);
    return unfit;
}

bool RunEngine::turnDone(std::size_t turn) const
{
    const Job &job = jobs_[turns_[turn]];
    return job.turn != turn || job.done; // a turn before its job's current one ended busy
}

std::optional<RunEngine::Taken> RunEngine::take()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    // Asked again now and then: a stop may come from a signal handler,
    // which cannot wake the waits.
    const auto await = [&](auto until) {
        ++takersWaiting_;
        turn_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 50ms));
        --takersWaiting_;
    };
    // None left: while a busy table's next try may still be added, there
    // may be one yet.
    while (next_ >= turns_.size()) {
        if (stopping() || (firstNotDone_ >= turns_.size() && laterTriesDue_ == 0))
            return std::nullopt;
        await(std::chrono::steady_clock::time_point::max());
    }
    const std::size_t turn = next_++;
    Job &job = jobs_[turns_[turn]];
    if (job.table.view)
        viewsTaken_.insert(turn);
    while (!stopping()
           && (job.table.view ? firstNotDone_ < turn : !viewsTaken_.empty() && *viewsTaken_.begin() < turn))
        await(std::chrono::steady_clock::time_point::max());
    // A busy table's pause before its next try.
    while (!stopping() && std::chrono::steady_clock::now() < job.busy.notBefore)
        await(job.busy.notBefore);
    return Taken{turn, job};
}

void RunEngine::runJob(Session &session, std::size_t worker, std::string &database, Job &job)
{
    // A statement that would end after the deadline is not begun: it would
    // hold the run (and the table) past it. A busy table's later try was
    // begun before.
    if (statements_.deadline && job.turn < jobs_.size()) {
        const auto predicted = statements_.predicted.find({job.table.database, job.table.name});
        if (predicted != statements_.predicted.end()
            && std::chrono::steady_clock::now() + std::chrono::duration<double>(predicted->second)
                   > *statements_.deadline) {
            record([&] { job.unfit = predicted->second; });
            return;
        }
    }
    // A later try whose turn comes after its busy timeout (the later tries
    // before it waited for their locks) is not sent: the table is given up,
    // as where its last try ended the busy timeout.
    if (job.turn >= jobs_.size() && statements_.busyTimeout
        && std::chrono::steady_clock::now() - job.busy.firstTry >= std::chrono::duration<double>(*statements_.busyTimeout)) {
        std::string holders = busyHolders(session, job.table);
        record([&] {
            job.started = true;
            job.busy.timedOut = true;
            job.busy.holders = std::move(holders);
        });
        return;
    }
    record([&] {
        job.started = true;
        working_[worker] = &job;
        job.busy.lastTry = std::chrono::steady_clock::now();
        if (job.busy.tries == 0)
            job.busy.firstTry = job.busy.lastTry;
    });
    const SelectedTable &table = job.table;
    const MaintenanceCommand &command = *statements_.command;
    if (database != table.database) {
        try {
            session.execute("USE " + db::quoteIdentifier(table.database));
            database = table.database;
        } catch (const db::Error &refused) {
            // A database dropped during the run: with force, each of its
            // tables answers so.
            if (!statements_.options.force || !refused.refusedByServer())
                throw;
            record([&] {
                job.heard.checked.push_back({&command, std::nullopt});
                job.heard.checked.push_back({&command, TableOutcome{table.name, {}, {{command.name, "Error",
                                                                                refused.serverMessage()}}, 0}});
            });
            return;
        }
    }

    // The rows before a repair, where the plan marked the table
    // (markSilentRepairs): counted before the check whose damage
    // --auto-repair mends, where that check would make them uncountable.
    // A later try of a repair that was busy: its check found the damage.
    if (!job.busy.repairing) {
        const Sent sent = send(session, command, statements_.options, table, job.heard.checked, &job, &job.rowCount);
        if (sent == Sent::Busy)
            return;
        if (table.view && &command == &MaintenanceCommand::Repair)
            flushView(session, table);
        const bool damaged = sent == Sent::Damaged;
        const bool checkAfter = statements_.checkAfter && !stopping();
        if (checkAfter)
            send(session, MaintenanceCommand::Check, statements_.checkOptions, table, job.heard.checked);
        record([&] {
            job.heard.checkDone = true;
            job.heard.repairNotChecked = statements_.checkAfter && !checkAfter;
        });
        if (!statements_.autoRepair || !damaged || stopping() || (table.view && !statements_.repairViews))
            return;
    }
    // Held by another session, the repair is busy as the run's own
    // statement is: tried again later, never an error of the table.
    record([&] {
        job.heard.checkDone = true;
        job.busy.repairing = true;
    });
    if (send(session, MaintenanceCommand::Repair, statements_.repairOptions, table, job.heard.repaired, &job,
             &job.rowCount)
        == Sent::Busy)
        return;
    // No further statement after the one in progress.
    if (stopping()) {
        record([&] { job.heard.repairNotChecked = true; });
        return;
    }
    // Where the view cannot be flushed, the repair's answer stands.
    if (table.view && !flushView(session, table))
        return;
    send(session, MaintenanceCommand::Check, statements_.checkOptions, table, job.heard.repaired);
}

bool RunEngine::flushView(Session &session, const SelectedTable &view)
{
    try {
        session.execute("FLUSH LOCAL TABLES " + db::quoteIdentifier(view.name));
        return true;
    } catch (const db::Error &refused) {
        if (!refused.refusedByServer())
            throw;
        return false;
    }
}

RunEngine::Sent RunEngine::send(Session &session, const MaintenanceCommand &command, const StatementOptions &options,
                                const SelectedTable &table, std::vector<WorkEvent> &events, Job *busyJob,
                                std::optional<RepairRowCount> *rowCount)
{
    using Clock = std::chrono::steady_clock;
    const bool mayBeBusy = busyJob && statements_.busyTimeout;
    record([&] {
        events.reserve(events.size() + 2); // the start and the answer: one allocation
        events.push_back({&command, std::nullopt});
    });
    TableOutcome answer{table.name, statementFor(command, options, table.name, table.view), {}, 0};
    // Watched while it runs. A later try waits for its lock: the statement
    // itself where the watcher may end it; else a LOCK TABLES, which may
    // be ended, takes the lock first, and the statement runs unwatched.
    LockWatcher *watcher =
        mayBeBusy && busyJob->busy.tries > 0 && !table.view && lockWatcher() && connectionId(session) ? watcher_.load() : nullptr;
    std::optional<int> ticket;
    bool waits = false, ended = false, lockFirst = false, locked = false;
    const std::string lockStatement = "LOCK TABLES " + db::quoteIdentifier(table.name) + " WRITE";
    std::string engine;
    if (watcher) {
        engine = engineOf(session, table);
        if (!busyJob->busy.heldBy.empty())
            awaitHolders(session, *busyJob);
        waits = true;
        // USE_FRM rebuilds the table's definition, which no lock may be held over.
        lockFirst = waits && !mayBeEnded(command, engine, true)
                    && options.variant.find("USE_FRM") == std::string::npos;
        waits = waits && (lockFirst || mayBeEnded(command, engine, true));
        if (waits) {
            const double left = *statements_.busyTimeout
                                - std::chrono::duration<double>(Clock::now() - busyJob->busy.firstTry).count();
            session.execute("SET SESSION lock_wait_timeout = "
                            + std::to_string(long(std::clamp(std::ceil(left), 1.0, 31536000.0))));
        }
        ticket = watcher->watch({connectionId(session), lockFirst ? nullptr : &command, engine, table,
                                 lockFirst ? lockStatement : answer.statement});
    }
    const auto started = Clock::now();
    answer.startTime = secondsSinceEpoch();
    const auto unwatch = [&] {
        if (ticket)
            ended = watcher->unwatch(*std::exchange(ticket, std::nullopt)) || ended;
        if (std::exchange(waits, false))
            session.execute("SET SESSION lock_wait_timeout = 0");
    };
    const auto unlock = [&] {
        if (std::exchange(locked, false))
            session.execute("UNLOCK TABLES");
    };
    try {
        if (rowCount && !*rowCount)
            *rowCount = RepairRowCount::before(session, table, command);
        if (lockFirst) {
            try {
                session.execute(lockStatement);
                locked = true;
            } catch (const db::Error &refused) {
                unwatch();
                // Refused for another reason than the lock (a table marked
                // crashed, which only REPAIR opens; no LOCK TABLES
                // privilege): the statement goes as a first try does,
                // waiting for no lock.
                if (ended || refused.code() == LockWaitTimeout || !refused.refusedByServer())
                    throw;
            }
            unwatch();
            ended = false; // it got its lock: a KILL too late ended nothing
        }
        answer.rows = answerRows(session.rows(answer.statement));
        unwatch();
        unlock();
        // Refused, as OPTIMIZE is there with an error of the statement.
        if (const AnswerRow *refusal = readOnlyRefusal(answer.rows))
            throw db::Error(OptionPreventsStatement, refusal->msgText);
        if (rowCount && *rowCount && &command == &MaintenanceCommand::Repair)
            (*rowCount)->after(session, answer);
    } catch (const db::Error &refused) {
        unwatch();
        unlock();
        // A name the server cannot take as a table's, and with force any
        // statement it refuses, answers as that table's error; so does a
        // lock held (a row count's) where the table may be busy, and the
        // end the watcher put to it.
        if (!refused.refusedTheName() && (!options.force || !refused.refusedByServer())
            && !(mayBeBusy && (refused.code() == LockWaitTimeout || ended)))
            throw;
        answer.rows = {{command.name, "Error", refused.serverMessage()}};
    }
    answer.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (mayBeBusy && (ended || heldByAnother(answer))) {
        std::vector<std::string> heldBy;
        if (statements_.watcher && &command == &MaintenanceCommand::Optimize
            && (watcher ? engine : engineOf(session, table)) == "InnoDB")
            heldBy = openTransactions(session, answer.seconds);
        recordBusyTry(session, *busyJob, command, std::move(answer), events, std::move(heldBy));
        return Sent::Busy;
    }
    const bool damaged = foundDamage(answer);
    record([&] { events.push_back({&command, std::move(answer)}); });
    return damaged ? Sent::Damaged : Sent::Clean;
}

void RunEngine::recordBusyTry(Session &session, Job &job, const MaintenanceCommand &command, TableOutcome refused,
                              std::vector<WorkEvent> &events, std::vector<std::string> heldBy)
{
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    BusyTries &busy = job.busy;
    const double pause = busyPause(busy.tries + 1);
    const double since = std::chrono::duration<double>(now - busy.firstTry).count();
    const bool again = since + pause < *statements_.busyTimeout;
    // Asked at once, while the holder still holds it.
    std::string holders = again ? std::string() : busyHolders(session, job.table);
    record([&] {
        ++busy.tries;
        busy.refusedSeconds += refused.seconds;
        busy.refused = true;
        busy.again = again;
        busy.holders = std::move(holders);
        busy.heldBy = std::move(heldBy);
        busy.notBefore = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
        busy.lastRefusal = refused;
        if (again)
            ++laterTriesDue_;
        events.push_back({&command, std::move(refused), true});
    });
}

void RunEngine::tryAgainLater(Job &job)
{
    job.turn = turns_.size();
    turns_.push_back(std::size_t(&job - jobs_.data()));
    job.started = job.done = false;
    job.heard = {};
    job.busy.refused = job.busy.again = false;
    --laterTriesDue_;
    if (takersWaiting_ > 0)
        turn_.notify_all();
}

std::vector<std::string> RunEngine::openTransactions(Session &session, double seconds)
{
    std::string own;
    {
        const std::lock_guard lock(mutex_);
        for (const std::uint64_t id : connectionIds_)
            own += ", " + std::to_string(id);
    }
    std::vector<std::string> open;
    try {
        for (const Session::Row &row :
             session.rows("SELECT trx_id FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id NOT IN "
                          "(CONNECTION_ID()" + own + ") AND trx_started <= NOW() - INTERVAL "
                          + std::to_string(long(seconds)) + " SECOND"))
            if (!row.empty())
                open.push_back(row[0]);
    } catch (const db::Error &refused) {
        if (!refused.refusedByServer())
            throw;
    }
    return open;
}

void RunEngine::awaitHolders(Session &session, const Job &job)
{
    using namespace std::chrono_literals;
    std::string ids;
    for (const std::string &id : job.busy.heldBy)
        ids += (ids.empty() ? "" : ", ") + db::stringLiteral(id);
    const auto until = job.busy.firstTry + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(*statements_.busyTimeout));
    while (!stopping() && std::chrono::steady_clock::now() < until) {
        try {
            const Session::Rows open =
                session.rows("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_id IN (" + ids + ")");
            if (open.empty() || open[0].empty() || open[0][0] == "0")
                return;
        } catch (const db::Error &refused) {
            if (!refused.refusedByServer())
                throw;
            return;
        }
        for (auto slept = 0ms; slept < 100ms && !stopRequested_; slept += 25ms)
            std::this_thread::sleep_for(25ms);
    }
}

LockWatcher *RunEngine::lockWatcher()
{
    std::call_once(watcherMade_, [this] {
        if (statements_.watcher)
            watcher_ = statements_.watcher();
        if (watcher_ && statements_.deadline)
            watcher_.load()->endWaitsAt(*statements_.deadline);
        if (watcher_ && stopRequested_)
            watcher_.load()->endWaits();
    });
    return watcher_;
}

std::uint64_t RunEngine::connectionId(Session &session)
{
    const auto at = std::find(sessions_.begin(), sessions_.end(), &session);
    if (at == sessions_.end())
        return 0;
    const std::size_t worker = std::size_t(at - sessions_.begin());
    {
        const std::lock_guard lock(mutex_);
        if (connectionIds_[worker] != 0)
            return connectionIds_[worker];
    }
    std::uint64_t id = 0;
    try {
        id = std::strtoull(session.rows("SELECT CONNECTION_ID()").at(0).at(0).c_str(), nullptr, 10);
    } catch (const db::Error &refused) {
        if (!refused.refusedByServer())
            throw;
    } catch (const std::out_of_range &) {
        // No answer: not watched.
    }
    if (id != 0)
        watcher_.load()->ownSession(id);
    const std::lock_guard lock(mutex_);
    connectionIds_[worker] = id;
    return id;
}

BusyReport RunEngine::busyReport(const Job &job, BusyReport::Stage stage) const
{
    const BusyTries &busy = job.busy;
    return {stage, busy.tries + (stage == BusyReport::DoneAtLast ? 1 : 0),
            std::chrono::duration<double>(busy.lastTry - busy.firstTry).count(), busy.refusedSeconds, busy.holders};
}

RunEngine::Handed RunEngine::deliverEvents(Job &job, std::vector<WorkEvent> &events, bool complete)
{
    const std::string &database = job.table.database;
    for (; cursor_.events < events.size(); ++cursor_.events) {
        const WorkEvent &event = events[cursor_.events];
        if (!event.answer) {
            outbox_->statementStarted(database, *event.command, job.table.name);
            continue;
        }
        if (event.busy) {
            const bool again = job.busy.again;
            outbox_->tableBusy(database, *event.command, &*event.answer,
                               busyReport(job, again ? BusyReport::TriedAgainLater : BusyReport::GaveUp));
            if (!again)
                result_.busy(database, job.table.name);
            continue;
        }
        const Severity worst = worstOf(*event.answer);
        outbox_->statementAnswered(database, *event.command, *event.answer, worst);
        result_.judge(database, *event.command, *event.answer, worst, *outbox_);
    }
    if (!complete)
        return Handed::NotYet;
    const bool busy = !events.empty() && events.back().busy; // a refused try sends nothing after it
    cursor_.events = 0;
    std::vector<WorkEvent>().swap(events); // handed on: memory stays flat however many tables
    return busy ? Handed::Busy : Handed::Answered;
}

bool RunEngine::refusedAtOnce(const Job &job)
{
    const std::vector<WorkEvent> &first = job.heard.checked.empty() ? job.heard.repaired : job.heard.checked;
    return !first.empty() && first.back().busy;
}

bool RunEngine::deliverTable(Job &job, std::size_t turn)
{
    if (!cursor_.tableAnnounced) {
        // A later try counts as the last of the tables planned.
        outbox_->tableStarted(std::min(turn, jobs_.size() - 1), jobs_.size(), job.table.name);
        // A later try is handed on once done: its statement tried again got
        // through, unless refused at once. The repair after a check that
        // got through may have been refused since: not counted here.
        if (turn >= jobs_.size() && !job.failure && !refusedAtOnce(job)) {
            BusyReport report = busyReport(job, BusyReport::DoneAtLast);
            report.tries -= job.busy.refused ? 1 : 0;
            outbox_->tableBusy(job.table.database,
                               job.heard.checked.empty() ? MaintenanceCommand::Repair : *statements_.command,
                               nullptr, report);
        }
        cursor_.tableAnnounced = true;
    }
    const Handed handed = deliverEvents(job, job.heard.checked, job.heard.checkDone);
    if (handed == Handed::NotYet)
        return false;
    cursor_.tableAnnounced = false;
    if (handed == Handed::Busy) {
        if (job.busy.again)
            tryAgainLater(job);
        return true;
    }
    if (job.heard.repairNotChecked && job.heard.repaired.empty())
        result_.repairNotChecked(job.table.database, job.table.name);
    return true;
}

void RunEngine::deliverRepairs(Job &job)
{
    if (deliverEvents(job, job.heard.repaired, true) == Handed::Busy) {
        // Said where it is done at last, or given up.
        if (job.busy.again)
            tryAgainLater(job);
        return;
    }
    result_.repaired(job.table.database, job.table.name, *outbox_);
    if (job.heard.repairNotChecked)
        result_.repairNotChecked(job.table.database, job.table.name);
}

void RunEngine::deliver()
{
    const bool over = running_ == 0;
    for (; cursor_.database < databases_.size(); ++cursor_.database) {
        if (!deliverDatabase(over))
            return;
        cursor_ = Cursor{cursor_.database, cursor_.first + databases_[cursor_.database].second, cursor_.laterTry};
    }
    for (; cursor_.laterTry < turns_.size(); ++cursor_.laterTry) {
        if (!deliverLaterTry(over))
            return;
        cursor_ = Cursor{cursor_.database, cursor_.first, cursor_.laterTry};
    }
}

bool RunEngine::deliverDatabase(bool over)
{
    const auto &[database, count] = databases_[cursor_.database];
    if (!cursor_.announced) {
        // After a stop, a database none of whose tables started is not
        // begun; nor one whose tables were all left for not fitting.
        std::size_t first = 0;
        while (first < count && jobs_[cursor_.first + first].unfit)
            ++first;
        const bool reached = count > 0 ? first == count || jobs_[cursor_.first + first].started : !stopRequested_;
        if (!reached)
            return over; // never to be begun: the databases after it may have been, by other sessions
        if (first < count || count == 0)
            outbox_->databaseStarted(database);
        cursor_.announced = true;
    }
    for (; !cursor_.repairs && cursor_.table < count; ++cursor_.table) {
        Job &job = jobs_[cursor_.first + cursor_.table];
        if (!job.started) {
            if (!over && !job.unfit)
                return false;
            continue; // never to come
        }
        if (!deliverTable(job, cursor_.first + cursor_.table))
            return false;
    }
    if (!cursor_.repairs) {
        cursor_.repairs = true;
        cursor_.table = 0;
    }
    // The database's repairs, once all its tables are done.
    for (; cursor_.table < count; ++cursor_.table) {
        const std::size_t turn = cursor_.first + cursor_.table;
        Job &job = jobs_[turn];
        if (job.turn != turn)
            continue; // its own statement was busy: its later try says the rest
        if (!job.done && (job.started || !over))
            return false;
        if (!job.heard.repaired.empty())
            deliverRepairs(job);
    }
    return true;
}

bool RunEngine::deliverLaterTry(bool over)
{
    // Handed on once done, and only the last: one refused again at once is
    // followed by its next try, unheard of.
    Job &job = jobs_[turns_[cursor_.laterTry]];
    if (!job.done && (job.started || !over))
        return false;
    // Not sent: the table is said with its last try's answer. Where the run
    // stopped before this try, it is counted with the tables left (left()).
    const auto sayNotSent = [&](BusyReport::Stage stage) {
        outbox_->tableBusy(job.table.database, job.busy.repairing ? MaintenanceCommand::Repair : *statements_.command,
                           &*job.busy.lastRefusal, busyReport(job, stage));
    };
    if (!job.started) {
        if (stopRequested_ && job.busy.lastRefusal)
            sayNotSent(BusyReport::Stopped);
        return true;
    }
    if (job.busy.timedOut) {
        sayNotSent(BusyReport::GaveUp);
        result_.busy(job.table.database, job.table.name);
        return true;
    }
    if (job.busy.again && refusedAtOnce(job)) {
        tryAgainLater(job);
        return true;
    }
    outbox_->databaseStarted(job.table.database);
    deliverTable(job, cursor_.laterTry);
    if (!job.heard.repaired.empty())
        deliverRepairs(job);
    return true;
}

void RunEngine::handOn(std::unique_lock<std::mutex> &lock)
{
    if (handingOn_)
        return;
    handingOn_ = true;
    try {
        while (!outbox_->empty()) {
            const std::vector<Outbox::Call> calls = outbox_->take();
            lock.unlock();
            for (const Outbox::Call &call : calls)
                call(observer_);
            lock.lock();
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        handingOn_ = false;
        throw;
    }
    handingOn_ = false;
}
