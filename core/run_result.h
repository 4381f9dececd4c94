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
    // A table, on the node it was run on where a run visits several.
    struct TableName {
        std::string node, database, table;
        auto operator<=>(const TableName &) const = default;
    };

    // The tables judged from now on are those of `node` (host:port).
    void startNode(std::string node) { node_ = std::move(node); }
    // A node of the cluster that was not run on (not synced, not reached):
    // an error of the run's.
    void addNodeNotDone() { ++nodesNotDone_; }
    // A server, node, database or table the run meant to do and could not.
    void addNotDone() { ++notDone_; }
    // A table whose statement was not started as it would hold the table
    // too long (RunRequest::maxLock): not done, and an error of the run's.
    void tooLong(const std::string &database, const std::string &table)
    {
        ++notDone_;
        tooLong_.insert({node_, database, table});
    }

    // Takes `answer` to `command` (whose worst row is `worst`); tells
    // `observer` what it found.
    void judge(const std::string &database, const MaintenanceCommand &command, const TableOutcome &answer,
               Severity worst, RunObserver &observer);
    // After a table's repair and its check.
    void repaired(const std::string &database, const std::string &table, RunObserver &observer);
    // A table repaired, the run stopped before the check after it: neither
    // OK nor mended, whatever the repair answered.
    void repairNotChecked(const std::string &database, const std::string &table)
    {
        notChecked_.insert({node_, database, table});
    }
    // A table still held by another session when its busy timeout was
    // over: not done, neither OK nor damaged.
    void busy(const std::string &database, const std::string &table) { busy_.insert({node_, database, table}); }
    // Tables --if-needed found not needed (`why`: Need::notNeeded), and those the
    // time limit left for the next run.
    void addNotNeeded(const std::string &why) { ++notNeeded_[why]; }
    void addLeft(std::size_t count) { left_ += count; }
    // --dry-run: a table that would get the statement.
    void addPlanned() { ++planned_; }
    // The table whose statement the server refused, ending the run.
    void refused(const std::string &database, const std::string &table);
    // Databases that could not be listed (with force: each one an error).
    void addDatabasesNotListed(std::size_t count) { databasesNotListed_ += count; }

    Tally tally() const;
    std::vector<TableName> failedTables() const; // in node and name order
    // `endedEarly`: a failure stopped the run (no connection, a refusal).
    ExitStatus exitStatus(bool interrupted, bool outputFailed, bool endedEarly) const;

private:
    void setWorst(TableName name, Severity worst);

    std::map<TableName, Severity> worst_;
    std::map<TableName, RowsLost> rowsLost_;
    std::set<TableName> unrepairable_; // the storage engine cannot repair them
    std::set<TableName> repaired_;     // repaired by --auto-repair
    std::set<TableName> notChecked_;   // repaired, not checked again
    std::set<TableName> busy_;
    std::set<TableName> tooLong_;
    std::size_t databasesNotListed_ = 0;
    std::size_t nodesNotDone_ = 0;
    std::size_t notDone_ = 0;
    std::size_t left_ = 0, planned_ = 0;
    std::map<std::string, std::size_t> notNeeded_;
    std::string node_;
};
