#pragma once

#include "core/history_writer.h"
#include "core/run_observer.h"
#include "core/table_facts.h"

#include <functional>
#include <optional>
#include <string>

class RunHistory;
struct HistoryError;

// How the history names a server, and the server's clock, by which the
// history's times are kept (this machine's may be set otherwise).
struct ServerIdentity {
    // "db1:3306:/var/lib/mysql/": its host name and port, which two servers
    // on one machine without networking (port 0) or cloned machines may
    // share, and its data directory, which no two servers running on one
    // machine share. The same whichever way it is reached.
    std::string name;
    // "db1:3306", the name the history's first version gave it: its rows are
    // read where the server has none of its own; "" with port 0.
    std::string formerName;
    double clockOffset = 0; // the server's clock less this machine's, seconds

    // Now by the server's clock, seconds since the epoch.
    double now() const;
};

// Keeps each statement of a run in the history as its answer is handed on,
// and hands everything on to the front end's observer. The history is
// written by a writer of its own (HistoryWriter), never on the caller's
// thread. A history that cannot be written is told to `failed` once, on the
// caller's thread (with the next statement, or at flush()), and the run goes
// on without it.
class HistoryRecorder : public RunObserver {
public:
    // `facts`: the tables' at the run's start, kept with each statement;
    // `runStart`: seconds since the epoch by this machine's clock, as the
    // answers' times: both kept by the server's. All must outlive the
    // recorder.
    HistoryRecorder(RunHistory &history, const ServerIdentity &server, double runStart, const TableFactsMap &facts,
                    RunObserver &next, std::function<void(const HistoryError &)> failed);
    ~HistoryRecorder() override { flush(); }
    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    // Writes what is kept and not written yet, and waits for it: at the
    // run's end (a stopped one's too), before the history is read again.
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
    void tell(std::optional<HistoryError> failure);

    RunHistory *history_; // none once it failed
    std::optional<HistoryWriter> writer_; // from the first statement kept to flush()
    const ServerIdentity server_;
    const double runStart_;
    const TableFactsMap &facts_;
    RunObserver &next_;
    std::function<void(const HistoryError &)> failed_;
};

// What the user is told of a history that failed: the run goes on.
std::string historyFailureText(const HistoryError &error);

// The server's name in the history and its clock, asked of it.
ServerIdentity historyServer(Session &session);
