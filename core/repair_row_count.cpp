/*
 * Finds the rows a repair dropped without saying so, by counting them before and after it.
 * markSilentRepairs() flags the plan's tables, before() counts a flagged one, and after() adds a
 * row about the loss to the repair's answer. The first count has to be taken while the table can
 * still be read, and its result kept until the repair has answered.
 */
#include "core/repair_row_count.h"

#include "core/answer_judging.h"
#include "core/session.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <set>

#include <mysqld_error.h>

namespace {

// The rows `count` counts; none where the table is marked crashed: a CSV
// table then refuses the count, or (once a check marked it) counts the rows
// up to its first bad one and says so only in an error of the count's
// diagnostics.
std::optional<long long> counted(Session &session, const std::string &count)
{
    try {
        const Session::Rows rows = session.rows(count);
        // Asked right after the count and on the same session, as another statement in between
        // would replace the diagnostics it reads.
        const Session::Rows errors = session.rows("SELECT @@error_count");
        const bool whole = errors.empty() || errors.front().empty() || errors.front().front() == "0";
        if (whole && !rows.empty() && !rows.front().empty())
            return std::stoll(rows.front().front());
    } catch (const db::Error &refused) {
        // Anything but a table marked crashed (the connection) is the run's
        // to handle.
        if (refused.code() != ER_CRASHED_ON_USAGE && refused.code() != ER_NOT_KEYFILE)
            throw;
    }
    return std::nullopt;
}

} // namespace

bool rebuildsIndex(const StatementOptions &repair)
{
    return repair.variant.find("USE_FRM") != std::string::npos;
}

void markSilentRepairs(Session &session, RunPlan &plan, bool rebuiltIndex)
{
    // The tables lie grouped in the order of plan.databases, so one iterator walks them all: with
    // counts 2 and 3, the second database starts at the third table.
    auto table = plan.tables.begin();
    for (const auto &[database, count] : plan.databases) {
        const auto end = table + std::ptrdiff_t(count);
        if (count > 0) {
            std::set<std::string> silent, indexRebuilt;
            for (const Session::Row &row :
                 session.rows("SELECT TABLE_NAME" + std::string(rebuiltIndex ? ", ENGINE" : "")
                              + " FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + db::stringLiteral(database)
                              + " AND ENGINE IN ('CSV', 'ARCHIVE'" + (rebuiltIndex ? ", 'MyISAM', 'Aria'" : "")
                              + ")")) {
                silent.insert(row.at(0));
                // ENGINE is selected only with rebuiltIndex, so row.at(1) has to stay behind that
                // test.
                if (rebuiltIndex && row.at(1) != "CSV" && row.at(1) != "ARCHIVE")
                    indexRebuilt.insert(row.at(0));
            }
            for (; table != end; ++table) {
                table->silentRepair = !table->view && silent.count(table->name) > 0;
                table->countBeforeCheck = !table->view && indexRebuilt.count(table->name) > 0;
            }
        }
        table = end;
    }
}

std::optional<RepairRowCount> RepairRowCount::before(Session &session, const SelectedTable &table,
                                                     const MaintenanceCommand &command)
{
    // Commands are told apart by address: a copy of MaintenanceCommand::Repair would not be taken
    // for a repair here.
    if (!table.silentRepair || (&command != &MaintenanceCommand::Repair && !table.countBeforeCheck))
        return std::nullopt;
    RepairRowCount count;
    count.count_ = "SELECT COUNT(*) FROM " + db::quoteIdentifier(table.database) + "."
                   + db::quoteIdentifier(table.name);
    count.rows_ = counted(session, count.count_);
    count.rebuiltIndex_ = table.countBeforeCheck;
    return count;
}

void RepairRowCount::after(Session &session, TableOutcome &repair) const
{
    if (rowsLost(repair))
        return; // said already
    const std::optional<long long> left = counted(session, count_);
    // With 52 rows before and 40 left, the loss is added; with 52 left, nothing is. Without a
    // count before, whatever is left is reported, and without a count after, nothing is.
    if (!left || (rows_ && *left >= *rows_))
        return;
    repair.rows.push_back(rowsLostRow({rows_, *left}, rebuiltIndex_));
}
