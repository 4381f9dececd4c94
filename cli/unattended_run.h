#pragma once

#include "cli/command_line.h"
#include "cli/line_printer.h"
#include "cli/run_printer.h"
#include "core/answer_judging.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace db {
class Connection;
}

// A maintenance run from the command line, for cron and scripts: no window,
// no display. Connects, runs the command on every table of each database,
// judges the answers and ends with an exit status (core/exit_status.h); what
// the user sees of it is the printer's (text or JSON). A write that fails
// stops the run after the statement in progress.
class UnattendedRun {
public:
    // `password` is what the terminal gave for -p; empty otherwise.
    UnattendedRun(const CommandLine &line, std::string password);

    int exec();

    // For SIGINT and SIGTERM: the first stops the run after the statement in
    // progress, the second ends the program at once. Async-signal-safe.
    static void interrupt();

private:
    std::vector<std::string> databases(db::Connection &connection);
    void runDatabase(db::Connection &connection, const std::string &database);
    void repairFailedTables(db::Connection &connection, const std::string &database);
    // Keeps the table's worst answer; a check after a repair replaces the first.
    void judge(const std::string &database, const TableOutcome &outcome);
    // A repair's answer: whether it lost rows, which no later check undoes.
    void judgeRepair(const std::string &database, const TableOutcome &outcome);
    int exitStatus(bool refused) const;
    // Whether the run is to end after the statement in progress.
    bool stopping() const;

    const CommandLine &line_;
    std::string password_;
    LinePrinter lines_;
    std::unique_ptr<RunPrinter> printer_;
    std::map<std::pair<std::string, std::string>, Severity> worstByTable_;
    std::map<std::pair<std::string, std::string>, RowsLost> rowsLostByTable_;
};
