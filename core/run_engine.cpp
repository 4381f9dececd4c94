#include "core/run_engine.h"

#include "core/answer_judging.h"
#include "core/repair_row_count.h"
#include "core/run_observer.h"
#include "core/run_result.h"
#include "core/session.h"
#include "core/table_gate.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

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

} // namespace

RunEngine::RunEngine(std::vector<Session *> sessions, RunPlan plan, RunStatements statements, RunObserver &observer,
                     RunResult &result, std::string current)
    : sessions_(std::move(sessions)), databases_(std::move(plan.databases)), statements_(std::move(statements)),
      observer_(observer), result_(result), current_(std::move(current))
{
    result_.addDatabasesNotListed(plan.databasesNotListed);
    jobs_.resize(plan.tables.size());
    for (std::size_t i = 0; i < plan.tables.size(); ++i)
        jobs_[i].table = std::move(plan.tables[i]);
    working_.assign(sessions_.size(), nullptr);
    const std::lock_guard lock(mutex_); // no thread hands on anything before all are started
    for (std::size_t worker = 0; worker < sessions_.size(); ++worker) {
        Session *session = sessions_[worker];
        session->onProgress([this, worker](const db::StatementProgress &progress) {
            const std::lock_guard lock(mutex_);
            if (working_[worker])
                observer_.statementProgress(working_[worker]->table.name, progress);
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
    for (const Job &job : jobs_) {
        if (!job.failure)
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
    if (!statements_.gate)
        return;
    {
        // Asked at most once a second while it lets tables through: a
        // status read can cost more than a small table's CHECK.
        const std::lock_guard lock(mutex_);
        if (gatePassed_ && Clock::now() - *gatePassed_ < 1s)
            return;
    }
    const auto since = Clock::now();
    for (std::string reason = statements_.gate->reasonToWait(session); !reason.empty() && !stopRequested_;
         reason = statements_.gate->reasonToWait(session)) {
        const auto now = Clock::now();
        const double waited = std::chrono::duration<double>(now - since).count();
        if (waited >= statements_.maxWaitSeconds)
            throw std::runtime_error(reason + ": waited " + std::to_string(std::lround(waited))
                                     + " s for it, the longest wait allowed; the run stopped");
        {
            // Once as a wait starts, then every 10 s while the run waits, on
            // whichever session.
            const std::lock_guard lock(mutex_);
            if (!waitSaid_ || now - *waitSaid_ >= 10s) {
                observer_.waiting(reason, waited);
                waitSaid_ = now;
            }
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
        if (stopRequested_)
            break;
        const std::optional<std::size_t> index = take();
        if (!index || stopRequested_)
            break;
        Job &job = jobs_[*index];
        std::optional<Failure> failure;
        try {
            runJob(session, worker, database, job);
        } catch (const db::Error &error) {
            stop();
            failure = Failure{std::current_exception(), error.what(), job.table, error.refusedByServer()};
        } catch (const std::exception &error) {
            stop();
            failure = Failure{std::current_exception(), error.what(), job.table};
        }
        record([&] {
            job.failure = std::move(failure);
            job.done = job.checkDone = true;
            working_[worker] = nullptr;
            while (firstNotDone_ < jobs_.size() && jobs_[firstNotDone_].done)
                ++firstNotDone_;
            if (job.table.view)
                viewsTaken_.erase(*index);
            if (takersWaiting_ > 0)
                turn_.notify_all();
        });
    }
    record([this] { --running_; });
}

std::optional<std::size_t> RunEngine::take()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    const std::size_t index = next_++;
    if (index >= jobs_.size())
        return std::nullopt;
    const bool view = jobs_[index].table.view;
    if (view)
        viewsTaken_.insert(index);
    // Asked again now and then: a stop may come from a signal handler,
    // which cannot wake the wait.
    while (!stopRequested_
           && (view ? firstNotDone_ < index : !viewsTaken_.empty() && *viewsTaken_.begin() < index)) {
        ++takersWaiting_;
        turn_.wait_for(lock, 50ms);
        --takersWaiting_;
    }
    return index;
}

void RunEngine::runJob(Session &session, std::size_t worker, std::string &database, Job &job)
{
    record([&] {
        job.started = true;
        working_[worker] = &job;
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
                job.checked.push_back({&command, std::nullopt});
                job.checked.push_back({&command, TableOutcome{table.name, {}, {{command.name, "Error",
                                                                                refused.serverMessage()}}, 0}});
            });
            return;
        }
    }

    const bool damaged = send(session, command, statements_.options, table, job.checked);
    const bool checkAfter = statements_.checkAfter && !stopRequested_;
    if (checkAfter)
        send(session, MaintenanceCommand::Check, statements_.checkOptions, table, job.checked);
    record([&] {
        job.checkDone = true;
        job.repairNotChecked = statements_.checkAfter && !checkAfter;
    });
    if (!statements_.autoRepair || !damaged || stopRequested_ || (table.view && !statements_.repairViews))
        return;
    send(session, MaintenanceCommand::Repair, statements_.repairOptions, table, job.repaired);
    // No further statement after the one in progress; and a view's check
    // would answer from the definition the server had before the repair,
    // until the view is flushed from its cache: the repair's answer stands.
    if (table.view)
        return;
    if (stopRequested_) {
        record([&] { job.repairNotChecked = true; });
        return;
    }
    send(session, MaintenanceCommand::Check, statements_.checkOptions, table, job.repaired);
}

bool RunEngine::send(Session &session, const MaintenanceCommand &command, const StatementOptions &options,
                     const SelectedTable &table, std::vector<WorkEvent> &events)
{
    using Clock = std::chrono::steady_clock;
    record([&] {
        events.reserve(events.size() + 2); // the start and the answer: one allocation
        events.push_back({&command, std::nullopt});
    });
    TableOutcome answer{table.name, statementFor(command, options, table.name, table.view), {}, 0};
    const auto started = Clock::now();
    try {
        // Rows counted where the plan marked the table (markSilentRepairs).
        const std::optional<RepairRowCount> rowCount =
            &command == &MaintenanceCommand::Repair ? RepairRowCount::before(session, table) : std::nullopt;
        answer.rows = answerRows(session.rows(answer.statement));
        // Refused, as OPTIMIZE is there with an error of the statement.
        if (const AnswerRow *refusal = readOnlyRefusal(answer.rows))
            throw db::Error(OptionPreventsStatement, refusal->msgText);
        if (rowCount)
            rowCount->after(session, answer);
    } catch (const db::Error &refused) {
        // A name the server cannot take as a table's, and with force any
        // statement it refuses, answers as that table's error.
        if (!refused.refusedTheName() && (!options.force || !refused.refusedByServer()))
            throw;
        answer.rows = {{command.name, "Error", refused.serverMessage()}};
    }
    answer.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const bool damaged = foundDamage(answer);
    record([&] { events.push_back({&command, std::move(answer)}); });
    return damaged;
}

bool RunEngine::deliverJob(Job &job, std::vector<WorkEvent> &events, bool complete)
{
    const std::string &database = job.table.database;
    for (; cursor_.events < events.size(); ++cursor_.events) {
        const WorkEvent &event = events[cursor_.events];
        if (!event.answer) {
            observer_.statementStarted(database, *event.command, job.table.name);
            continue;
        }
        const Severity worst = worstOf(*event.answer);
        observer_.statementAnswered(database, *event.command, *event.answer, worst);
        result_.judge(database, *event.command, *event.answer, worst, observer_);
    }
    if (!complete)
        return false;
    cursor_.events = 0;
    std::vector<WorkEvent>().swap(events); // handed on: memory stays flat however many tables
    return true;
}

void RunEngine::deliver()
{
    const bool over = running_ == 0; // no job starts any more
    while (!cursor_.ended && cursor_.database < databases_.size()) {
        const auto &[database, count] = databases_[cursor_.database];
        if (!cursor_.announced) {
            // After a stop, a database none of whose tables started is not begun.
            const bool reached = count > 0 ? jobs_[cursor_.job].started : !stopRequested_;
            if (!reached) {
                if (over || stopRequested_)
                    cursor_.ended = over;
                return;
            }
            observer_.databaseStarted(database);
            cursor_.announced = true;
        }
        if (!cursor_.repairs && cursor_.inDatabase < count) {
            Job &job = jobs_[cursor_.job + cursor_.inDatabase];
            if (!job.started) {
                if (!over)
                    return;
                ++cursor_.inDatabase; // never to come
                continue;
            }
            if (!cursor_.tableAnnounced) {
                observer_.tableStarted(cursor_.job + cursor_.inDatabase, jobs_.size(), job.table.name);
                cursor_.tableAnnounced = true;
            }
            if (!deliverJob(job, job.checked, job.checkDone))
                return;
            if (job.repairNotChecked && job.repaired.empty())
                result_.repairNotChecked(database, job.table.name);
            cursor_.tableAnnounced = false;
            ++cursor_.inDatabase;
            continue;
        }
        if (!cursor_.repairs) {
            cursor_.repairs = true;
            cursor_.inDatabase = 0;
        }
        // The database's repairs, once all its tables are done.
        for (; cursor_.inDatabase < count; ++cursor_.inDatabase) {
            Job &job = jobs_[cursor_.job + cursor_.inDatabase];
            if (!job.done && (job.started || !over))
                return;
            if (job.repaired.empty())
                continue;
            deliverJob(job, job.repaired, true);
            result_.repaired(job.table.database, job.table.name, observer_);
            if (job.repairNotChecked)
                result_.repairNotChecked(job.table.database, job.table.name);
        }
        cursor_.job += count;
        cursor_ = Cursor{cursor_.database + 1, cursor_.job};
    }
}
