#pragma once

#include "core/answer_judging.h"
#include "core/busy_table.h"
#include "core/maintenance_command.h"
#include "core/table_answer.h"

#include <cstddef>
#include <string>

namespace db {
struct StatementProgress;
}

// What a front end hears of a run, always in the order one connection would
// have produced it: database by database; in each, every table's own
// statement in turn, then the repairs and checks of --auto-repair. One call
// at a time, on the run's threads; the front ends only present it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void databaseStarted(const std::string & /*database*/) {}
    // Before each table's own statement: how many were done, of how many.
    virtual void tableStarted(std::size_t /*done*/, std::size_t /*total*/, const std::string & /*table*/) {}
    // A statement is about to be sent for `table` (its log line is due).
    virtual void statementStarted(const std::string & /*database*/, const MaintenanceCommand & /*command*/,
                                  const std::string & /*table*/) {}
    // Its answer, every row, and how bad its worst row is.
    virtual void statementAnswered(const std::string & /*database*/, const MaintenanceCommand & /*command*/,
                                   const TableOutcome & /*answer*/, Severity /*worst*/) {}
    // What the judging found in that answer, right after it: a row with an
    // error, a repair that lost rows.
    virtual void tableFailed(const std::string & /*database*/, const std::string & /*table*/,
                             const std::string & /*message*/) {}
    virtual void repairLostRows(const std::string & /*database*/, const std::string & /*table*/,
                                const RowsLost & /*lost*/) {}
    // After a table's repair and the check after it: the check still found
    // an error, and the storage engine cannot repair the table.
    virtual void cannotRepair(const std::string & /*database*/, const std::string & /*table*/) {}
    // A table another session held (busy_table.h): after its first try's
    // answer (`refused`) when it is tried again later, and after its last
    // when it is given up; before the answer of the try that got through
    // (`refused` null). A busy try's answer is judged no verdict on the table.
    virtual void tableBusy(const std::string & /*database*/, const MaintenanceCommand & /*command*/,
                           const TableOutcome * /*refused*/, const BusyReport & /*report*/) {}
    // A progress report of the statement in progress on `table`, on any
    // connection, as soon as it comes (not in table order).
    virtual void statementProgress(const std::string & /*table*/, const db::StatementProgress & /*progress*/) {}
    // The run waits before its next table (TableGate): why, and for how
    // long so far. As a wait starts, then every 10 s while it lasts.
    virtual void waiting(const std::string & /*reason*/, double /*seconds*/) {}
};
