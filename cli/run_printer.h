#pragma once

#include "cli/line_printer.h"
#include "core/answer_judging.h"
#include "core/maintenance_run.h"
#include "db/connection.h"

#include <chrono>
#include <string>

// How a run ended, for its last words.
struct RunSummary {
    Tally tally;
    int exitStatus = 0;
    std::string failure; // what stopped it; empty when nothing did
    double seconds = 0;  // how long it took
};

// What an unattended run reports as it goes. The run decides what happened;
// a printer decides what the user sees of it, and where.
class RunPrinter {
public:
    virtual ~RunPrinter() = default;
    // Before the tables of each database, when the run covers several.
    virtual void databaseStarted(const std::string &database) = 0;
    // A line of the log, as the window would show it.
    virtual void logLine(const LogLine &line) = 0;
    // Before each table: how many were done, of how many, and its name.
    virtual void tableStarted(std::size_t done, std::size_t total, const std::string &table) = 0;
    // Every row of a table's answer.
    virtual void tableAnswered(const std::string &database, const TableOutcome &outcome) = 0;
    // How far the statement in progress on `table` is, as the server reports it.
    virtual void statementProgress(const std::string &table, const db::StatementProgress &progress) = 0;
    virtual void error(const std::string &message) = 0;
    virtual void finished(const RunSummary &summary) = 0;
};

// The window's log lines on standard output; errors, the progress line (with
// the stage and percent of the statement, where the server reports them) and
// the summary ("7 tables: 6 OK, 1 error, 0 notes, 0:00.12") on standard error.
// What comes from the server is made safe for a terminal (visibleText).
class TextPrinter : public RunPrinter {
public:
    // `quiet`: errors only.
    TextPrinter(LinePrinter &lines, const MaintenanceCommand &command, bool quiet);

    void databaseStarted(const std::string &database) override;
    void logLine(const LogLine &line) override;
    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override;
    void tableAnswered(const std::string &, const TableOutcome &) override {}
    void statementProgress(const std::string &table, const db::StatementProgress &progress) override;
    void error(const std::string &message) override;
    void finished(const RunSummary &summary) override;

protected:
    // The progress line: the run's part, and `statement`'s after it (of the
    // table `table`).
    void showProgress(const std::string &table, const std::string &statement);

    LinePrinter &lines_;
    const MaintenanceCommand &command_;
    bool quiet_;

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(); // for the progress line
    std::size_t done_ = 0, total_ = 0;
    std::string table_; // the last one started
};

// JSON Lines on standard output instead of the log lines: one object per
// table's answer, every name exact, and always a summary object last.
class JsonPrinter : public TextPrinter {
public:
    using TextPrinter::TextPrinter;

    void databaseStarted(const std::string &) override {}
    void logLine(const LogLine &) override {}
    void tableAnswered(const std::string &database, const TableOutcome &outcome) override;
    void finished(const RunSummary &summary) override;
};
