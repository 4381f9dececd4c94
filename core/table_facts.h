#pragma once

#include "core/run_plan.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

class Session;

// What the server says of a table's size and state (information_schema):
// the history keeps it with each statement, and --if-needed judges by it.
struct TableFacts {
    std::string engine;
    bool view = false;
    // Marked as crashed: the server cannot open it until it is repaired.
    bool crashed = false;
    // In InnoDB's system tablespace, whose free space DATA_FREE gives instead
    // of the table's.
    bool sharedTablespace = false;
    std::optional<long long> rows, dataBytes, indexBytes, freeBytes;
    // InnoDB: the rows changed since its statistics were last recalculated
    // (which it does on its own after a tenth changed, a moment later).
    std::optional<long long> rowsModified;
    std::optional<double> updated; // UPDATE_TIME, seconds since the epoch (unknown: InnoDB after a restart)

    // Its data and indexes with their free space; none where not known.
    std::optional<long long> sizeBytes() const;

    bool operator==(const TableFacts &) const = default;
};

// Each table's (database, name).
using TableFactsMap = std::map<std::pair<std::string, std::string>, TableFacts>;

// The facts of the plan's tables: one question for each database, and with
// `innodb` two to InnoDB's own views (the tables in its system tablespace,
// the rows changed since the statistics). A table the server does not list
// has none.
TableFactsMap tableFacts(Session &session, const RunPlan &plan, bool innodb);
