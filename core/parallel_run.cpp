/*
 * Spreads maintenance work over several connections, one thread each, yet reports it in the order
 * of the job list. Workers take the next job index, run the check and any repair, and store each
 * line and answer in the job through record. Under the same mutex, record calls deliver, which
 * moves a single cursor over databases and jobs and hands the sink whatever is next in order. The
 * sink's callbacks thus run on worker threads, one at a time, with the mutex held. The tables must
 * be grouped by database, in the order and counts of `databases_`.
 */
#include "core/parallel_run.h"

#include "core/answer_judging.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "db/identifier.h"
#include "db/query.h"

ParallelRun::ParallelRun(std::vector<db::Connection *> connections, Databases databases, std::vector<Table> tables,
                         WorkPlan plan, WorkSink sink)
    : connections_(std::move(connections)), databases_(std::move(databases)), plan_(std::move(plan)),
      sink_(std::move(sink))
{
    // jobs_ must keep this size from here on: workers hold references into it and working_ holds
    // pointers.
    jobs_.resize(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
        jobs_[i].table = std::move(tables[i]);
    working_.assign(connections_.size(), nullptr);
    // A quick worker would otherwise lower running_ before it is set below, and deliver would take
    // 0 for the end of the run.
    const std::lock_guard lock(mutex_); // no thread hands on anything before all are started
    for (std::size_t worker = 0; worker < connections_.size(); ++worker) {
        db::Connection *connection = connections_[worker];
        if (sink_.statementProgress)
            connection->onProgress([this, worker](const db::StatementProgress &progress) {
                const std::lock_guard lock(mutex_);
                // Null between two jobs, when there is no table to report progress for.
                if (working_[worker])
                    sink_.statementProgress(working_[worker]->table.name, progress);
            });
        try {
            threads_.emplace_back([this, connection, worker] { work(*connection, worker); });
        } catch (const std::exception &error) {
            // The destructor clears only the callbacks of connections still in the list, and this
            // one is about to be cut from it.
            connection->onProgress({});
            if (threads_.empty())
                startFailure_ = std::string("cannot start the run's thread: ") + error.what();
            connections_.resize(worker); // the run goes on with the threads it has
            break;
        }
    }
    running_ = static_cast<int>(threads_.size());
}

// The threads are joined before the callbacks are cleared, since a running statement may still
// call them; they capture `this` and must not outlive it.
ParallelRun::~ParallelRun()
{
    stop();
    wait();
    for (db::Connection *connection : connections_)
        connection->onProgress({});
}

// May be called again, as the destructor does. Of several failures it returns the first in job
// order, not in time: if jobs 2 and 5 failed, job 2's.
std::optional<ParallelRun::Failure> ParallelRun::wait()
{
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    if (!startFailure_.empty())
        return Failure{startFailure_, std::nullopt};
    const std::lock_guard lock(mutex_);
    for (const Job &job : jobs_)
        if (job.failure)
            return job.failure;
    return std::nullopt;
}

void ParallelRun::work(db::Connection &connection, std::size_t worker)
{
    std::string database; // where this connection is now
    while (!stopRequested_) {
        const std::size_t index = next_++;
        if (index >= jobs_.size())
            break;
        Job &job = jobs_[index];
        std::optional<Failure> failure;
        try {
            runJob(connection, worker, database, job);
        } catch (const db::Error &error) {
            stop();
            // The table is named only where the server refused a statement; another error is not
            // tied to it.
            failure = Failure{error.what(), error.refusedByServer() ? std::optional(job.table) : std::nullopt};
        } catch (const std::exception &error) {
            stop();
            failure = Failure{error.what(), std::nullopt};
        }
        // A failed job is marked done as well, or deliver would wait for it for good. Clearing
        // working_ in the same step keeps later progress from being reported for this table.
        record([&] {
            job.failure = std::move(failure);
            job.done = job.checkDone = true;
            working_[worker] = nullptr;
        });
    }
    // The last worker to leave brings running_ to 0, and the deliver call in this record then
    // passes over jobs that never started.
    record([this] { --running_; });
}

void ParallelRun::runJob(db::Connection &connection, std::size_t worker, std::string &database, Job &job)
{
    record([&] {
        job.started = true;
        working_[worker] = &job;
    });
    const Table &table = job.table;
    // Every line and answer is recorded, and so handed on, the moment it comes.
    auto logInto = [this](std::vector<WorkEvent> &events) {
        return [this, &events](const LogLine &line) { record([&] { events.push_back({line, {}, nullptr}); }); };
    };
    auto answerInto = [this](std::vector<WorkEvent> &events, const MaintenanceCommand *command) {
        return [this, &events, command](const TableOutcome &answer) {
            record([&] { events.push_back({{}, answer, command}); });
        };
    };

    MaintenanceRun run(connection, *plan_.command, plan_.options);
    if (database != table.database) {
        try {
            db::Query use(connection);
            use.setSql("USE " + db::quoteIdentifier(table.database));
            use.execute();
            // Set only once USE has succeeded, so after a refusal the next table of that database
            // tries it again rather than running in the wrong one.
            database = table.database;
        } catch (const db::Error &refused) {
            // A database dropped during the run: with --force, each of its
            // tables answers so.
            if (!plan_.options.force || !refused.refusedByServer())
                throw;
            run.answerRefused(table.name, refused, logInto(job.checked), answerInto(job.checked, plan_.command));
            return;
        }
    }

    bool failed = false;
    // Since an outcome is passed, OPTIMIZE's rows are read here too, and foundDamage can judge
    // them.
    run.runOn(table.name, logInto(job.checked), [&](const TableOutcome &answer) {
        failed = foundDamage(answer);
        answerInto(job.checked, plan_.command)(answer);
    }, table.view);
    // Lets deliver go on to the next table's check while this one is still being repaired.
    record([&] { job.checkDone = true; });
    if (!plan_.autoRepair || !failed || stopRequested_ || (table.view && !plan_.repairViews))
        return;
    // The repair and the check after it both go into job.repaired, which is handed on apart from
    // the first check.
    MaintenanceRun(connection, MaintenanceCommand::Repair, plan_.repairOptions)
        .runOn(table.name, logInto(job.repaired), answerInto(job.repaired, &MaintenanceCommand::Repair), table.view);
    // No further statement after the one in progress; and a view's check
    // would answer from the definition the server had before the repair,
    // until the view is flushed from its cache: the repair's answer stands.
    if (stopRequested_ || table.view)
        return;
    MaintenanceRun(connection, MaintenanceCommand::Check, plan_.checkOptions)
        .runOn(table.name, logInto(job.repaired), answerInto(job.repaired, &MaintenanceCommand::Check), table.view);
}

// The change and its delivery share one lock, so no other worker's event comes between them.
// Statements run outside it, which lets the connections work at the same time.
void ParallelRun::record(const std::function<void()> &change)
{
    const std::lock_guard lock(mutex_);
    change();
    deliver();
}

// cursor_.events counts what was already handed on from this list, so a call that finds 3 events
// after 2 were sent passes on just the third. It returns to 0 only when the list is complete,
// ready for the next one.
bool ParallelRun::deliverJob(Job &job, std::vector<WorkEvent> &events, bool complete)
{
    for (; cursor_.events < events.size(); ++cursor_.events)
        sink_.event(job.table.database, events[cursor_.events]);
    if (!complete)
        return false;
    cursor_.events = 0;
    std::vector<WorkEvent>().swap(events); // handed on: memory stays flat however many tables
    return true;
}

// Goes as far as the recorded state allows and returns at the first thing still to come; the next
// record resumes from cursor_. Each database passes through two phases: its tables' checks in
// order, then its repairs.
void ParallelRun::deliver()
{
    const bool over = running_ == 0; // no job starts any more
    while (!cursor_.ended && cursor_.database < databases_.size()) {
        const auto &[database, count] = databases_[cursor_.database];
        if (!cursor_.announced) {
            // After a stop, a database none of whose tables started is not begun.
            const bool reached = count > 0 ? jobs_[cursor_.job].started : !stopRequested_;
            if (!reached) {
                // Indexes are handed out in order, so if the first table has not started when no
                // worker is left, no later one has, and delivery ends. While workers remain, a
                // stop alone does not end it: a job already taken may yet start.
                if (over || stopRequested_)
                    cursor_.ended = over;
                return;
            }
            if (sink_.databaseStarted)
                sink_.databaseStarted(database);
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
                if (sink_.tableStarted)
                    sink_.tableStarted(cursor_.job + cursor_.inDatabase, jobs_.size(), job.table.name);
                cursor_.tableAnnounced = true;
            }
            // Events of later tables stay in their jobs until this check is complete.
            if (!deliverJob(job, job.checked, job.checkDone))
                return;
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
            // Waits for a job still being repaired, but not for one that never started once the
            // run is over.
            if (!job.done && (job.started || !over))
                return;
            if (job.repaired.empty())
                continue;
            deliverJob(job, job.repaired, true);
            if (sink_.repaired)
                sink_.repaired(job.table.database, job.table.name);
        }
        // Moves to the next database's first job: with counts 2 and 1, cursor_.job goes from 0 to
        // 2 to 3. This must precede the reset, which carries the new value over.
        cursor_.job += count;
        cursor_ = Cursor{cursor_.database + 1, cursor_.job};
    }
}
