#pragma once

#include "core/maintenance_command.h"
#include "core/run_plan.h"
#include "core/table_answer.h"

#include <optional>

class Session;

// The REPAIR of a CSV or ARCHIVE table drops every row from the first one it
// cannot read, and, unlike MyISAM's and Aria's, its answer does not say so.
// A USE_FRM repair of a MyISAM or Aria table builds the index afresh and
// counts from 0 ("Number of rows changed from 0 to 52"), so its answer cannot
// say what it dropped either. Such a table's rows are counted before and
// after its repair, and a loss is added to the answer in MyISAM's words
// (rowsLostRow), which the rest of the program reads as it reads MyISAM's.

// Whether `repair` builds the index afresh from the table's definition
// (USE_FRM).
bool rebuildsIndex(const StatementOptions &repair);

// Marks the plan's tables whose engine is one of those (SelectedTable::
// silentRepair; the MyISAM and Aria ones only where `rebuiltIndex`, the
// run's repairs being USE_FRM): one question to the server for each database
// of the plan.
void markSilentRepairs(Session &session, RunPlan &plan, bool rebuiltIndex = false);

class RepairRowCount {
public:
    // Before `table`'s repair (`command`), or before the check whose damage
    // --auto-repair mends (a MyISAM or Aria table marked countBeforeCheck:
    // the check that finds the damage marks the table crashed, and a table
    // so marked cannot be counted): its rows, where it is marked. None where
    // nothing is to be counted.
    static std::optional<RepairRowCount> before(Session &session, const SelectedTable &table,
                                                const MaintenanceCommand &command);
    // After it: counts again, and adds the loss to `repair` where there are
    // fewer rows, or where they could not be counted before (a CSV table
    // marked crashed reads only up to its first bad row).
    void after(Session &session, TableOutcome &repair) const;

private:
    std::string count_;            // the statement that counts
    std::optional<long long> rows_; // none: the engine would not count them
    bool rebuiltIndex_ = false;     // MyISAM or Aria, repaired USE_FRM
};
