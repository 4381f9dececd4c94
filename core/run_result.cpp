/*
 * Gathers what a run's answers say about its tables and turns it into a tally, a list of failed
 * tables and an exit status. Answers are judged as they come, and the observer hears at once of
 * errors and lost rows. Verdicts are keyed by node, database and table, so same-named tables on
 * two nodes stay apart. The reading methods change nothing.
 */
#include "core/run_result.h"

#include "core/run_observer.h"

#include <algorithm>

void RunResult::judge(const std::string &database, const MaintenanceCommand &command, const TableOutcome &answer,
                      Severity worst, RunObserver &observer)
{
    TableName name{node_, database, answer.table};
    // Compared by address: a copy of the Repair command would not be recognised here.
    if (&command == &MaintenanceCommand::Repair) {
        if (const std::optional<RowsLost> lost = rowsLost(answer)) {
            rowsLost_[name] = *lost;
            observer.repairLostRows(database, answer.table, *lost);
        }
        if (repairUnsupported(answer))
            unrepairable_.insert(name);
    }
    for (const AnswerRow &row : answer.rows)
        if (severity(row) == Severity::Failed)
            observer.tableFailed(database, answer.table, row.msgText);
    setWorst(std::move(name), worst);
}

// The latest verdict replaces the earlier one, even a worse one: a table whose CHECK failed and
// whose check after the repair is clean no longer counts as failed.
void RunResult::setWorst(TableName name, Severity worst)
{
    // Tables come in name order: most belong at the end, found there with
    // one comparison instead of a search of every table so far.
    if (worst_.empty() || worst_.rbegin()->first < name)
        worst_.emplace_hint(worst_.end(), std::move(name), worst);
    else
        worst_[std::move(name)] = worst;
}

// Call it after the check that follows the repair was judged, since it reads that verdict from
// `worst_`.
void RunResult::repaired(const std::string &database, const std::string &table, RunObserver &observer)
{
    const TableName name{node_, database, table};
    repaired_.insert(name);
    const auto worst = worst_.find(name);
    if (unrepairable_.count(name) && worst != worst_.end() && worst->second == Severity::Failed)
        observer.cannotRepair(database, table);
}

void RunResult::refused(const std::string &database, const std::string &table)
{
    setWorst({node_, database, table}, Severity::Failed);
}

Tally RunResult::tally() const
{
    Tally tally;
    for (const auto &[table, worst] : worst_) {
        // A failure outranks a missing check: a table in `notChecked_` counts there only if its
        // verdict is not Failed.
        if (worst != Severity::Failed && notChecked_.count(table))
            ++tally.notChecked;
        else
            tally.add(worst);
    }
    for (const auto &[table, lost] : rowsLost_)
        tally.add(lost);
    tally.notDone = notDone_;
    tally.busy = busy_.size();
    // These tables are counted under their verdict too, so the sums overlap.
    tally.busyAfterAnswer = std::size_t(
        std::count_if(busy_.begin(), busy_.end(), [this](const TableName &table) { return worst_.count(table) > 0; }));
    tally.left = left_;
    tally.planned = planned_;
    tally.notNeeded = notNeeded_;
    // Mended: its check after the repair found no error.
    for (const TableName &table : repaired_)
        if (const auto worst = worst_.find(table);
            worst != worst_.end() && worst->second != Severity::Failed && !notChecked_.count(table))
            ++tally.repaired;
    return tally;
}

std::vector<RunResult::TableName> RunResult::failedTables() const
{
    std::vector<TableName> failed;
    for (const auto &[table, worst] : worst_)
        if (worst == Severity::Failed)
            failed.push_back(table);
    return failed;
}

ExitStatus RunResult::exitStatus(bool interrupted, bool outputFailed, bool endedEarly) const
{
    if (interrupted)
        return ExitInterrupted;
    if (outputFailed)
        return ExitOutputFailed;
    if (endedEarly)
        return ExitRefused;
    // Lost rows count as an error even where the table's last verdict is good.
    const bool tableErrors = !rowsLost_.empty() || databasesNotListed_ > 0 || nodesNotDone_ > 0
                             || !notChecked_.empty() || !busy_.empty() || !tooLong_.empty()
                             || std::any_of(worst_.begin(), worst_.end(),
                                            [](const auto &table) { return table.second == Severity::Failed; });
    return tableErrors ? ExitTableErrors : ExitSuccess;
}
