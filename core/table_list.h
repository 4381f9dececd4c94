#pragma once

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
