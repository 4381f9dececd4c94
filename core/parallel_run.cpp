#include "core/parallel_run.h"

#include "core/answer_judging.h"
#include "db/connection.h"
#include "db/identifier.h"
#include "db/query.h"

ParallelRun::ParallelRun(std::vector<db::Connection *> connections, Databases databases, std::vector<Table> tables,
                         WorkPlan plan, WorkSink sink)
    : connections_(std::move(connections)), databases_(std::move(databases)), plan_(std::move(plan)),
      sink_(std::move(sink))
{
    jobs_.resize(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
        jobs_[i].table = std::move(tables[i]);
    running_ = static_cast<int>(connections_.size());
    for (db::Connection *connection : connections_) {
        if (sink_.statementProgress)
            connection->onProgress([this](const db::StatementProgress &progress) {
                const std::lock_guard lock(mutex_);
                sink_.statementProgress(progress);
            });
        threads_.emplace_back([this, connection] { work(*connection); });
    }
}

ParallelRun::~ParallelRun()
{
    stop();
    wait();
    for (db::Connection *connection : connections_)
        connection->onProgress({});
}

std::string ParallelRun::wait()
{
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    const std::lock_guard lock(mutex_);
    for (const Job &job : jobs_)
        if (!job.failure.empty())
            return job.failure;
    return {};
}

void ParallelRun::work(db::Connection &connection)
{
    std::string database; // where this connection is now
    while (!stopRequested_) {
        const std::size_t index = next_++;
        if (index >= jobs_.size())
            break;
        Job &job = jobs_[index];
        std::string failure;
        try {
            runJob(connection, database, job);
        } catch (const std::exception &error) {
            stop();
            failure = error.what();
        }
        record([&] {
            job.failure = failure;
            job.done = job.checkDone = true;
        });
    }
    record([this] { --running_; });
}

void ParallelRun::runJob(db::Connection &connection, std::string &database, Job &job)
{
    record([&] { job.started = true; });
    const auto &[databaseName, table] = job.table;
    if (database != databaseName) {
        db::Query use(connection);
        use.setSql("USE " + db::quoteIdentifier(databaseName));
        use.execute();
        database = databaseName;
    }
    // Every line and answer is recorded, and so handed on, the moment it comes.
    auto logInto = [this](std::vector<WorkEvent> &events) {
        return [this, &events](const LogLine &line) { record([&] { events.push_back({line, {}, nullptr}); }); };
    };
    auto answerInto = [this](std::vector<WorkEvent> &events, const MaintenanceCommand *command) {
        return [this, &events, command](const TableOutcome &answer) {
            record([&] { events.push_back({{}, answer, command}); });
        };
    };

    bool failed = false;
    MaintenanceRun(connection, *plan_.command, plan_.options)
        .runOn(table, logInto(job.checked), [&](const TableOutcome &answer) {
            failed = worstOf(answer) == Severity::Failed;
            answerInto(job.checked, plan_.command)(answer);
        });
    record([&] { job.checkDone = true; });
    if (!plan_.autoRepair || !failed || stopRequested_)
        return;
    MaintenanceRun(connection, MaintenanceCommand::Repair, plan_.repairOptions)
        .runOn(table, logInto(job.repaired), answerInto(job.repaired, &MaintenanceCommand::Repair));
    if (stopRequested_)
        return; // no further statement after the one in progress
    MaintenanceRun(connection, MaintenanceCommand::Check, plan_.checkOptions)
        .runOn(table, logInto(job.repaired), answerInto(job.repaired, &MaintenanceCommand::Check));
}

void ParallelRun::record(const std::function<void()> &change)
{
    const std::lock_guard lock(mutex_);
    change();
    deliver();
}

bool ParallelRun::deliverJob(Job &job, std::vector<WorkEvent> &events, bool complete)
{
    for (; cursor_.events < events.size(); ++cursor_.events)
        sink_.event(job.table.first, events[cursor_.events]);
    if (!complete)
        return false;
    cursor_.events = 0;
    std::vector<WorkEvent>().swap(events); // handed on: memory stays flat however many tables
    return true;
}

void ParallelRun::deliver()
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
                    sink_.tableStarted(cursor_.job + cursor_.inDatabase, jobs_.size(), job.table.second);
                cursor_.tableAnnounced = true;
            }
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
            if (!job.done && (job.started || !over))
                return;
            if (job.repaired.empty())
                continue;
            deliverJob(job, job.repaired, true);
            if (sink_.repaired)
                sink_.repaired(job.table.first, job.table.second);
        }
        cursor_.job += count;
        cursor_ = Cursor{cursor_.database + 1, cursor_.job};
    }
}
