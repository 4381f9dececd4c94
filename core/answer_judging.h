#pragma once

#include "core/table_answer.h"

#include <cstddef>
#include <map>
#include <optional>

// How bad an answer row is; a table counts as its worst row.
enum class Severity { Clean, Note, Warning, Failed };

// The server writes "Error" for some rows and "error" for others. ANALYZE,
// OPTIMIZE and REPAIR of a view answer that it is no base table: nothing is
// wrong with it, so that counts as a note.
Severity severity(const AnswerRow &row);
// The worst of the outcome's rows (Clean for none).
Severity worstOf(const TableOutcome &outcome);
// Whether a check found the table damaged, so that a repair may mend it. The
// server writes a check's verdict as "error" ("Corrupt", "Size of datafile
// is ..."), and a condition the statement met as "Error" ("Lock wait timeout
// exceeded", "Table ... doesn't exist"), which no repair mends; InnoDB's
// rebuild writes a lock it waited for too long as "error" too, which is no
// damage either.
bool foundDamage(const TableOutcome &outcome);

// The row in which a read-only server refuses the statement (REPAIR answers
// so, then "Corrupt", which is no verdict on the table), if there is one.
const AnswerRow *readOnlyRefusal(const std::vector<AnswerRow> &rows);

// Whether a repair's answer says the table's storage engine cannot repair it
// (InnoDB: "The storage engine for the table doesn't support repair").
bool repairUnsupported(const TableOutcome &repair);

// A REPAIR that could not read some rows drops them and says so only in a
// later row of its answer ("Number of rows changed from 20000 to 6255"), after
// which it may well answer OK; where the engine does not say so, the row is
// added (repair_row_count.h). How many rows it had before and after, where it
// lost some.
struct RowsLost {
    std::optional<long long> before; // none: the engine could not count them (a CSV table marked crashed)
    long long after = 0;
    long long count() const { return before ? *before - after : 0; } // those counted
};
std::optional<RowsLost> rowsLost(const TableOutcome &outcome);
// The row that says so, in MyISAM's words, for an answer that lacks it.
// `rebuiltIndex`: of a USE_FRM repair (where a loss not counted is one the
// table, marked crashed, could not be counted for).
AnswerRow rowsLostRow(const RowsLost &lost, bool rebuiltIndex = false);

// How many tables came out how.
struct Tally {
    std::size_t ok = 0, notes = 0, warnings = 0, errors = 0;
    std::size_t tablesThatLostRows = 0;
    long long rowsLost = 0; // counted
    std::size_t repaired = 0; // of the tables above, those --auto-repair mended (its check after found no error)
    // Servers, nodes, databases and tables the run meant to do and could
    // not (a refused table is among the errors as well).
    std::size_t notDone = 0;
    std::size_t notChecked = 0; // repaired, and the run stopped before the check after the repair
    std::size_t lossesUncounted = 0; // of the tables that lost rows, those whose engine could not count them
    std::size_t busy = 0; // held by another session until the busy timeout: not done
    // Of them, those counted above as well by an answer before (a check that
    // found damage, whose repair was held): one table each in tables().
    std::size_t busyAfterAnswer = 0;
    std::size_t planned = 0; // --dry-run: the tables that would get the statement
    std::size_t left = 0; // not begun when the time limit was over: left for the next run
    std::map<std::string, std::size_t> notNeeded = {}; // not needed (--if-needed), by why (Need::notNeeded)

    void add(Severity worst);
    void add(const RowsLost &lost);
    // Another run's, as of a run over several servers.
    Tally &operator+=(const Tally &other)
    {
        ok += other.ok;
        notes += other.notes;
        warnings += other.warnings;
        errors += other.errors;
        tablesThatLostRows += other.tablesThatLostRows;
        rowsLost += other.rowsLost;
        lossesUncounted += other.lossesUncounted;
        notChecked += other.notChecked;
        repaired += other.repaired;
        notDone += other.notDone;
        busy += other.busy;
        busyAfterAnswer += other.busyAfterAnswer;
        left += other.left;
        planned += other.planned;
        for (const auto &[why, count] : other.notNeeded)
            notNeeded[why] += count;
        return *this;
    }
    std::size_t tables() const { return ok + notes + warnings + errors + notChecked + busy - busyAfterAnswer; }
};
