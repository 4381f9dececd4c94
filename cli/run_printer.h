#pragma once

#include "cli/line_printer.h"
#include "core/answer_json.h"
#include "core/answer_judging.h"
#include "core/run_observer.h"
#include "core/walk_observer.h"
#include "core/run_text.h"

#include <chrono>
#include <string>
#include <vector>

// How a run ended, for its last words.
struct RunSummary {
    Tally tally;
    int exitStatus = 0;
    std::string failure; // what stopped it; empty when nothing did
    double seconds = 0;  // how long it took
    bool dryRun = false; // the tally counts the plan (Tally::planned, Tally::skipped)
};

// What an unattended run shows as it goes. The engine decides what happened
// (RunObserver); a printer decides what the user sees of it, and where.
class RunPrinter : public WalkObserver {
public:
    virtual void finished(const RunSummary &summary) = 0;

    // What the judging found, as errors.
    void tableFailed(const std::string &database, const std::string &table, const std::string &message) override;
    void repairLostRows(const std::string &database, const std::string &table, const RowsLost &lost) override;
    void cannotRepair(const std::string &database, const std::string &table) override;
};

// The window's log lines on standard output; errors, the progress line (with
// the stage and percent of the statement, where the server reports them) and
// the summary ("7 tables: 6 OK, 1 error, 0 notes, 0:00.12") on standard error.
// What comes from the server is made safe for a terminal (visibleText).
class TextPrinter : public RunPrinter {
public:
    // `quiet`: errors only.
    TextPrinter(LinePrinter &lines, const MaintenanceCommand &command, bool quiet);

    // Whether each database's tables get a "Use" line before them (a run
    // over several).
    void announceDatabases(bool announce) override { announceDatabases_ = announce; }

    void databaseStarted(const std::string &database) override;
    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override;
    void statementStarted(const std::string &database, const MaintenanceCommand &command,
                          const std::string &table) override;
    void statementAnswered(const std::string &database, const MaintenanceCommand &command,
                           const TableOutcome &answer, Severity worst) override;
    void tableBusy(const std::string &database, const MaintenanceCommand &command, const TableOutcome *refused,
                   const BusyReport &report) override;
    void statementProgress(const std::string &table, const db::StatementProgress &progress) override;
    void waiting(const std::string &reason, double seconds) override;
    void error(const std::string &message) override;
    void note(const std::string &message) override;
    void serverStarted(const std::string &server) override;
    void nodeStarted(const std::string &node) override;
    void notDone(NotDone target) override;
    void left(NotDone table) override;
    void planned(const std::string &database, const std::string &table, const std::string &statement,
                 const Need &need) override;
    void finished(const RunSummary &summary) override;

protected:
    // On standard error: a table given up busy (an error), one done at last (a note).
    void sayBusy(const std::string &database, const TableOutcome *refused, const BusyReport &report);

    LinePrinter &lines_;
    std::string server_; // of a run over several servers: each note names it

private:
    void logLine(const LogLine &line, LinePrinter::Visible visible = LinePrinter::Visible::Now);
    // The progress line: the run's part, and `statement`'s after it (of the
    // table `table`).
    void showProgress(const std::string &table, const std::string &statement);

    const MaintenanceCommand &command_;
    bool quiet_;
    bool announceDatabases_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(); // for the progress line
    std::size_t done_ = 0, total_ = 0;
    std::string table_; // the last one started
    std::vector<std::string> notDone_; // the first few, named for the summary
};

// JSON Lines on standard output instead of the log lines: one object per
// table's answer, every name exact, and always a summary object last.
class JsonPrinter : public TextPrinter {
public:
    using TextPrinter::TextPrinter;

    void databaseStarted(const std::string &) override {}
    void serverStarted(const std::string &server) override
    {
        server_ = server;
        node_.clear();
    }
    void nodeStarted(const std::string &node) override { node_ = node; }
    void notDone(NotDone target) override;
    void left(NotDone table) override;
    void planned(const std::string &database, const std::string &table, const std::string &statement,
                 const Need &need) override;
    void statementStarted(const std::string &, const MaintenanceCommand &, const std::string &) override {}
    void statementAnswered(const std::string &database, const MaintenanceCommand &command,
                           const TableOutcome &answer, Severity worst) override;
    // A line for a table given up busy; its tries before are not tables'
    // answers.
    void tableBusy(const std::string &database, const MaintenanceCommand &command, const TableOutcome *refused,
                   const BusyReport &report) override;
    void finished(const RunSummary &summary) override;

private:
    // Its object, on standard output.
    void writeNotDone(NotDone target);

    std::string node_; // of a --cluster run, each table's object names it (and its server_)
};
