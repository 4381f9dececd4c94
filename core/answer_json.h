#pragma once

#include "core/answer_judging.h"
#include "core/busy_table.h"
#include "core/table_answer.h"

#include <optional>
#include <string>

// One table's answer as a JSON object on one line (no newline): database,
// holders (`busy`: who held it), node and server (where not empty), every
// row, rows_lost (where a repair lost rows), seconds, statement, table, tries
// (`busy`) and its verdict: "ok", "note", "warning", "error", "rows_lost",
// or with `busy` (a table given up, BusyReport) "busy"; keys in that
// (sorted) order. The command line's --json and the window's export write
// the same text. Bytes that are not UTF-8 become U+FFFD.
std::string answerJson(const std::string &database, const TableOutcome &outcome, const std::string &server = {},
                       const std::string &node = {}, const BusyReport *busy = nullptr);

// That verdict alone.
std::string answerVerdict(const TableOutcome &outcome, const BusyReport *busy = nullptr);
// The verdict as the run history keeps it: "failed" in place of "error"
// where no row says the table is damaged (foundDamage(): a lock waited for
// too long, a statement refused), as the table was not judged at all.
std::string historyVerdict(const TableOutcome &outcome, const BusyReport *busy = nullptr);

// What a run meant to do and could not, as a JSON object on one line (no
// newline): a server or node not reached or lost, a node skipped, a database
// that could not be listed, a table whose statement was refused. Its
// database, error, node, predicted_seconds (where predicted), server and
// table (where not empty), and its verdict ("failed", "skipped", "error",
// "too_long", and "left": a table left for the next run as it would not
// fit in --time-limit), keys in that (sorted) order.
struct NotDone {
    std::string server = {}, node = {}, database = {}, table = {};
    std::string verdict = {}, error = {};
    // A table's statement not started for how long it was predicted to
    // take ("too_long", "left"): predicted_seconds.
    std::optional<double> predictedSeconds = {};
};
std::string notDoneJson(const NotDone &target);

// A table's plan in a dry run as a JSON object on one line (no newline):
// database, node and server (where not empty), reason (the facts judged
// by), skipped (why it is left out, where it is), statement (the one it
// would be sent, where it would), table; keys in that (sorted) order.
std::string plannedJson(const std::string &database, const std::string &table, const std::string &statement,
                        const std::string &reason, const std::string &skipped, const std::string &server = {},
                        const std::string &node = {});

// The summary line of --json (no newline): {"summary":{...}} with the run's
// tally, its exit status, how long it took and what stopped it (where
// something did), keys in sorted order.
std::string summaryJson(const Tally &tally, int exitStatus, const std::string &failure, double seconds);
