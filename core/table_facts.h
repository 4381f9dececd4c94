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
    std::string rowFormat; // ROW_FORMAT: "Page", "Fixed", "Dynamic", "Compressed", ...
    bool view = false;
    // Marked as crashed: the server cannot open it until it is repaired.
    bool crashed = false;
    // In InnoDB's system tablespace, whose free space DATA_FREE gives instead
    // of the table's.
    bool sharedTablespace = false;
    std::optional<long long> rows, dataBytes, indexBytes, freeBytes;
    // What OPTIMIZE would give back (reclaimable()): where the engine's
    // DATA_FREE leaves out the free space inside its pages (InnoDB, Aria's
    // page format), the data's size less what its rows take when rebuilt,
    // estimated from the rows and their sampled length; none where not
    // estimated.
    std::optional<long long> freeInPages;
    std::optional<long long> rowBytes; // the rows' estimated size when rebuilt, with freeInPages
    // InnoDB: the rows changed since its statistics were last recalculated
    // (which it does on its own after a tenth changed, a moment later).
    std::optional<long long> rowsModified;
    // Since when it counts them: the server's start (seconds since the
    // epoch, the server's clock); a restart starts the count anew.
    std::optional<double> rowsModifiedSince;
    // UPDATE_TIME and CREATE_TIME, seconds since the epoch as the server's
    // clock gives them. InnoDB keeps its change time in memory only: none
    // after a restart, or once the table left its cache. A table dropped
    // and created again (or rebuilt) has a later creation time.
    std::optional<double> updated, created;

    // Its data and indexes with their free space; none where not known.
    std::optional<long long> sizeBytes() const;
    // The larger of DATA_FREE and the free space inside its pages; none
    // where neither is known.
    std::optional<long long> reclaimable() const;
    // Whether UPDATE_TIME is the time of its last change to the second,
    // whatever happened since (MyISAM's, kept in its files).
    bool exactChangeTime() const { return engine == "MyISAM"; }

    bool operator==(const TableFacts &) const = default;
};

// Each table's (database, name).
using TableFactsMap = std::map<std::pair<std::string, std::string>, TableFacts>;

// The facts of the plan's tables: one question for each database, and with
// `innodb` three to InnoDB's own views and the server's start (the tables in
// its system tablespace, the rows changed since the statistics), and the
// free space inside the pages: two more for each database that holds InnoDB
// or Aria tables whose data is `estimatedFrom` bytes or more (a smaller
// one cannot give back as much: OPTIMIZE's --free-size), InnoDB's
// persistent statistics and the columns, and one to each such table (its
// rows' length in a sample of 1,000). A table the server does not list has
// none.
TableFactsMap tableFacts(Session &session, const RunPlan &plan, bool innodb, long long estimatedFrom);

// A table's name as InnoDB's own views name it ("my@002ddb/order@002ditems"):
// as its files are named, letters, digits and _ as they are, any other
// character as @ and its code. A non-ASCII letter has a code of its own
// there, which this leaves as "@?": innodbNameMatches() takes any code for
// it.
std::string innodbName(const std::string &database, const std::string &table);
bool innodbNameMatches(const std::string &pattern, const std::string &name);
