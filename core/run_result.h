#pragma once

#include "core/answer_judging.h"
#include "core/exit_status.h"
#include "core/maintenance_command.h"
#include "core/table_answer.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RunObserver;

// What a run came to: each table's verdict, the tally and the exit status.
// Fed with the answers in the run's order; each answer replaces the table's
// one before (a repair's the check's, and the check after a repair the
// repair's), and a repair that lost rows counts, whatever came after it.
class RunResult {
public:
    using TableName = std::pair<std::string, std::string>; // database, table

    // Takes `answer` to `command` (whose worst row is `worst`); tells
    // `observer` what it found.
    void judge(const std::string &database, const MaintenanceCommand &command, const TableOutcome &answer,
               Severity worst, RunObserver &observer);
    // After a table's repair and its check.
    void repaired(const std::string &database, const std::string &table, RunObserver &observer) const;
    // The table whose statement the server refused, ending the run.
    void refused(const std::string &database, const std::string &table);
    // Databases that could not be listed (with force: each one an error).
    void addDatabasesNotListed(std::size_t count) { databasesNotListed_ += count; }

    Tally tally() const;
    std::vector<TableName> failedTables() const; // in name order
    // `endedEarly`: a failure stopped the run (no connection, a refusal).
    ExitStatus exitStatus(bool interrupted, bool outputFailed, bool endedEarly) const;

private:
    std::map<TableName, Severity> worst_;
    std::map<TableName, RowsLost> rowsLost_;
    std::set<TableName> unrepairable_; // the storage engine cannot repair them
    std::size_t databasesNotListed_ = 0;
};
