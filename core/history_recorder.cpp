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
    if (report.stage == BusyReport::GaveUp && refused)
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
                           answerVerdict(answer, busy)};
    if (const std::optional<RowsLost> lost = rowsLost(answer))
        record.rowsLost = lost->count();
    if (const auto facts = facts_.find({database, answer.table}); facts != facts_.end()) {
        record.sizeBytes = facts->second.sizeBytes();
        record.freeBytes = facts->second.freeBytes;
        record.rows = facts->second.rows;
    }
    record.clockOffset = server_.clockOffset;
    try {
        history_->record(record);
    } catch (const HistoryError &error) {
        history_ = nullptr;
        failed_(error);
    }
}

void HistoryRecorder::flush()
{
    if (!history_)
        return;
    try {
        history_->flush();
    } catch (const HistoryError &error) {
        history_ = nullptr;
        failed_(error);
    }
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
    // UNIX_TIMESTAMP() is in whole seconds, cut short, and read before the
    // answer came: the history's times come out a little early rather than
    // late, so that a change in the same second counts.
    const Session::Rows rows = session.rows("SELECT @@hostname, @@port, @@datadir, UNIX_TIMESTAMP()");
    const double answered = secondsSinceEpoch();
    ServerIdentity server;
    if (rows.empty() || rows.front().size() < 4)
        return server;
    const Session::Row &row = rows.front();
    server.name = row[0] + ":" + row[1] + ":" + row[2];
    if (row[1] != "0")
        server.formerName = row[0] + ":" + row[1];
    if (const std::optional<double> clock = numberFrom<double>(row[3]))
        server.clockOffset = *clock - answered;
    return server;
}
