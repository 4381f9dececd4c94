#include "core/history_recorder.h"

#include "core/answer_json.h"
#include "core/session.h"
#include "core/str_to_int.h"
#include "history/run_history.h"

HistoryRecorder::HistoryRecorder(RunHistory &history, const ServerIdentity &server, double runStart,
                                 const TableFactsMap &facts, RunObserver &next,
                                 std::function<void(const HistoryError &)> failed)
    : history_(&history), server_(server), runStart_(runStart), facts_(facts), next_(next),
      failed_(std::move(failed))
{
}

void HistoryRecorder::statementAnswered(const std::string &database, const MaintenanceCommand &command,
                                        const TableOutcome &answer, Severity worst)
{
    next_.statementAnswered(database, command, answer, worst);
    record(database, command, answer, nullptr);
}

void HistoryRecorder::tableBusy(const std::string &database, const MaintenanceCommand &command,
                                const TableOutcome *refused, const BusyReport &report)
{
    next_.tableBusy(database, command, refused, report);
    // Only a table given up is its statement's end; one tried again ends
    // later, and one done at last has its answer next.
    if ((report.stage == BusyReport::GaveUp || report.stage == BusyReport::Stopped) && refused)
        record(database, command, *refused, &report);
}

void HistoryRecorder::record(const std::string &database, const MaintenanceCommand &command,
                             const TableOutcome &answer, const BusyReport *busy)
{
    if (!history_)
        return;
    StatementRecord record{server_.name,
                           database,
                           answer.table,
                           command.name,
                           answer.statement,
                           runStart_ + server_.clockOffset,
                           answer.startTime + server_.clockOffset,
                           answer.seconds,
                           historyVerdict(answer, busy)};
    if (const std::optional<RowsLost> lost = rowsLost(answer))
        record.rowsLost = lost->count();
    if (const auto facts = facts_.find({database, answer.table}); facts != facts_.end()) {
        record.sizeBytes = facts->second.sizeBytes();
        record.freeBytes = facts->second.freeBytes;
        record.rows = facts->second.rows;
    }
    record.clockOffset = server_.clockOffset;
    if (!writer_)
        writer_.emplace(*history_);
    writer_->add(std::move(record));
    tell(writer_->failure());
}

void HistoryRecorder::flush()
{
    if (!writer_)
        return;
    const std::optional<HistoryError> failure = writer_->finish();
    writer_.reset();
    tell(failure);
}

void HistoryRecorder::tell(std::optional<HistoryError> failure)
{
    if (!failure || !history_)
        return;
    history_ = nullptr;
    failed_(*failure);
}

std::string historyFailureText(const HistoryError &error)
{
    return std::string("the run history ") + error.what() + "; the run goes on without it";
}

double ServerIdentity::now() const
{
    return secondsSinceEpoch() + clockOffset;
}

ServerIdentity historyServer(Session &session)
{
    // The statement's start, to the microsecond: UNIX_TIMESTAMP() and NOW(6)
    // both tell it, the one in whole seconds of the epoch, the other in the
    // session's time zone (whose hour a change of daylight saving time makes
    // ambiguous), so each gives its part. Read before the answer came: the
    // history's times come out a little early rather than late, so that a
    // change in the same second counts.
    const Session::Rows rows =
        session.rows("SELECT @@hostname, @@port, @@datadir, UNIX_TIMESTAMP(), MICROSECOND(NOW(6))");
    const double answered = secondsSinceEpoch();
    ServerIdentity server;
    if (rows.empty() || rows.front().size() < 5)
        return server;
    const Session::Row &row = rows.front();
    server.name = row[0] + ":" + row[1] + ":" + row[2];
    if (row[1] != "0")
        server.formerName = row[0] + ":" + row[1];
    const std::optional<double> seconds = numberFrom<double>(row[3]), micro = numberFrom<double>(row[4]);
    if (seconds && micro)
        server.clockOffset = *seconds + *micro / 1e6 - answered;
    return server;
}
