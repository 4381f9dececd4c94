#pragma once

#include "core/run_plan.h"
#include "core/table_answer.h"

#include <optional>

class Session;

// The REPAIR of a CSV or ARCHIVE table drops every row from the first one it
// cannot read, and, unlike MyISAM's and Aria's, its answer does not say so.
// Such a table's rows are counted before and after its repair, and a loss is
// added to the answer in MyISAM's words (rowsLostRow), which the rest of the
// program reads as it reads MyISAM's.

// Marks the plan's tables whose engine is one of those (SelectedTable::
// silentRepair): one question to the server for each database of the plan.
void markSilentRepairs(Session &session, RunPlan &plan);

class RepairRowCount {
public:
    // Before `table`'s repair: its rows, where it is marked. None where
    // nothing is to be counted.
    static std::optional<RepairRowCount> before(Session &session, const SelectedTable &table);
    // After it: counts again, and adds the loss to `repair` where there are
    // fewer rows, or where they could not be counted before (a CSV table
    // marked crashed reads only up to its first bad row).
    void after(Session &session, TableOutcome &repair) const;

private:
    std::string count_;            // the statement that counts
    std::optional<long long> rows_; // none: the engine would not count them
};
