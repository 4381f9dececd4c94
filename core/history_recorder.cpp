#include "core/history_recorder.h"

#include "core/answer_json.h"
#include "core/session.h"
#include "history/run_history.h"

HistoryRecorder::HistoryRecorder(RunHistory &history, std::string server, double runStart,
                                 const TableFactsMap &facts, RunObserver &next,
                                 std::function<void(const HistoryError &)> failed)
    : history_(&history), server_(std::move(server)), runStart_(runStart), facts_(facts), next_(next),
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
    StatementRecord record{server_, database, answer.table, command.name, answer.statement, runStart_,
                           answer.startTime, answer.seconds, answerVerdict(answer, busy)};
    if (const std::optional<RowsLost> lost = rowsLost(answer))
        record.rowsLost = lost->count();
    if (const auto facts = facts_.find({database, answer.table}); facts != facts_.end()) {
        record.sizeBytes = facts->second.sizeBytes();
        record.freeBytes = facts->second.freeBytes;
        record.rows = facts->second.rows;
    }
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

std::string historyServerName(Session &session)
{
    const Session::Rows rows = session.rows("SELECT @@hostname, @@port");
    return rows.empty() || rows.front().size() < 2 ? std::string() : rows.front()[0] + ":" + rows.front()[1];
}
