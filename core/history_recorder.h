#pragma once

#include "core/run_observer.h"
#include "core/table_facts.h"

#include <functional>
#include <string>

class RunHistory;
struct HistoryError;

// Keeps each statement of a run in the history as its answer is handed on,
// and hands everything on to the front end's observer. A history that
// cannot be written is told to `failed` once, and the run goes on without
// it.
class HistoryRecorder : public RunObserver {
public:
    // `facts`: the tables' at the run's start, kept with each statement;
    // `runStart`: seconds since the epoch. All must outlive the recorder.
    HistoryRecorder(RunHistory &history, std::string server, double runStart, const TableFactsMap &facts,
                    RunObserver &next, std::function<void(const HistoryError &)> failed);
    ~HistoryRecorder() override { flush(); }
    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    // Writes what is kept and not written yet (RunHistory::record): at the
    // run's end, before the history is read again.
    void flush();

    void databaseStarted(const std::string &database) override { next_.databaseStarted(database); }
    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override
    {
        next_.tableStarted(done, total, table);
    }
    void statementStarted(const std::string &database, const MaintenanceCommand &command,
                          const std::string &table) override
    {
        next_.statementStarted(database, command, table);
    }
    void statementAnswered(const std::string &database, const MaintenanceCommand &command,
                           const TableOutcome &answer, Severity worst) override;
    void tableFailed(const std::string &database, const std::string &table, const std::string &message) override
    {
        next_.tableFailed(database, table, message);
    }
    void repairLostRows(const std::string &database, const std::string &table, const RowsLost &lost) override
    {
        next_.repairLostRows(database, table, lost);
    }
    void cannotRepair(const std::string &database, const std::string &table) override
    {
        next_.cannotRepair(database, table);
    }
    void tableBusy(const std::string &database, const MaintenanceCommand &command, const TableOutcome *refused,
                   const BusyReport &report) override;
    void statementProgress(const std::string &table, const db::StatementProgress &progress) override
    {
        next_.statementProgress(table, progress);
    }
    void waiting(const std::string &reason, double seconds) override { next_.waiting(reason, seconds); }

private:
    void record(const std::string &database, const MaintenanceCommand &command, const TableOutcome &answer,
                const BusyReport *busy);

    RunHistory *history_; // none once it failed
    const std::string server_;
    const double runStart_;
    const TableFactsMap &facts_;
    RunObserver &next_;
    std::function<void(const HistoryError &)> failed_;
};

// What the user is told of a history that failed: the run goes on.
std::string historyFailureText(const HistoryError &error);

// How the server names itself in the history ("db1:3306"): the same
// whichever way it is reached.
std::string historyServerName(Session &session);
