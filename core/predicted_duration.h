#pragma once

#include "core/run_plan.h"
#include "core/table_facts.h"
#include "history/run_history.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How long a statement on a table is predicted to take, from its last
// durations in the history (RunHistory::durations()): a high percentile of
// them (the 90th by nearest rank: of ten, the second longest; of fewer, the
// longest), each first scaled by the table's size now against its size then
// where both are known. None without a past duration.
std::optional<double> predictedSeconds(const std::vector<PastDuration> &past, std::optional<long long> sizeNow);

// Each table's (database, name) predicted seconds, where there is a
// prediction.
using Predictions = std::map<std::pair<std::string, std::string>, double>;

// The predicted seconds of each of the plan's tables' statement (`statement`
// gives the one it is sent): from its own past durations (predictedSeconds()),
// or without them, from its size now and this server's measured rate for its
// engine and that statement: the bytes per second of the plan's other tables
// of that engine, from the newest duration of each whose size then is known.
// None where neither is known (the table is started as any other).
Predictions predictDurations(const RunPlan &plan, const std::function<std::string(const SelectedTable &)> &statement,
                             const ServerDurations &past, const TableFactsMap &facts);

// Whether a statement on a table of `engine` holds the table against
// every writer for its whole run, and cannot be ended safely once begun
// (MyISAM and Aria take a table lock): the tables --max-lock keeps.
bool locksForWholeRun(const std::string &engine);

