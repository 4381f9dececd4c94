#pragma once

#include "cli/command_line.h"
#include "cli/line_printer.h"
#include "cli/run_printer.h"
#include "core/answer_judging.h"
#include "core/parallel_run.h"

#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace db {
class Connection;
}

// A maintenance run from the command line, for cron and scripts: no window,
// no display. Connects (--parallel: several times), lists the tables of each
// database, has their statements sent (ParallelRun), and hands what comes
// back to the printer in table order, exactly as one connection would have
// produced it; judges the answers and ends with an exit status
// (core/exit_status.h). A write that fails stops the run after the
// statements in progress.
class UnattendedRun {
public:
    // `password` is what the terminal gave for -p; empty otherwise.
    UnattendedRun(const CommandLine &line, std::string password);
    ~UnattendedRun();

    int exec();

    // For SIGINT, SIGTERM and SIGHUP: the first stops the run after the
    // statements in progress, the second gives up the waits for them (the
    // run ends at once, with its summary), a third ends the program.
    // Async-signal-safe.
    static void interrupt();

private:
    using Connections = std::vector<std::unique_ptr<db::Connection>>;

    // Opens connections_ (--parallel: several), each registered for a second
    // interrupt while it lives.
    void connect();
    std::vector<std::string> databases(db::Connection &connection);
    // Runs the statements; returns what ended the run early, or "".
    std::string runTables();
    // What the run hands on, in order: printed and judged.
    void handle(const std::string &database, const WorkEvent &event);
    void repaired(const std::string &database, const std::string &table);
    // Keeps the table's worst answer; a check after a repair replaces the first.
    void judge(const std::string &database, const TableOutcome &outcome);
    // A repair's answer: whether it lost rows, which no later check undoes.
    void judgeRepair(const std::string &database, const TableOutcome &outcome);
    int exitStatus(bool refused) const;
    void writeMetrics(const RunSummary &summary);

    const CommandLine &line_;
    std::string password_;
    LinePrinter lines_;
    Connections connections_; // forgotten by the interrupt before they go (~UnattendedRun)
    std::unique_ptr<RunPrinter> printer_;
    std::map<std::pair<std::string, std::string>, Severity> worstByTable_;
    std::map<std::pair<std::string, std::string>, RowsLost> rowsLostByTable_;
    std::set<std::pair<std::string, std::string>> unrepairable_; // the storage engine cannot repair them
    std::size_t databaseErrors_ = 0; // databases that could not be listed (--force)
    double startedAt_ = 0;           // seconds since the epoch
    bool metricsFailed_ = false;
};
