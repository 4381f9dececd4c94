#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

class Session;

// A table of the current database as information_schema describes it.
struct TableInfo {
    std::string name;
    std::string engine; // empty for a view
    bool view = false;
    std::optional<unsigned long long> rows;  // an estimate for InnoDB; none for a view
    std::optional<unsigned long long> bytes; // data and indexes
};

// The tables of the session's current database, in name order (by bytes, as
// "show tables" lists them), from one information_schema query.
std::vector<TableInfo> describeTables(Session &session);

// Each table's storage engine (a view's: none), read from the definitions
// alone: describeTables() opens every table, and has none for a table that
// cannot be opened, a damaged one among them.
std::map<std::string, std::string> tableEngines(Session &session);

// Whether REPAIR TABLE mends a table of `engine`. InnoDB, MEMORY and the
// others answer that they do not support it.
bool engineRepairs(const std::string &engine);
