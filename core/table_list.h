#pragma once

#include <cstddef>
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
// "show tables" lists them), from information_schema: names, kinds and
// engines from the definitions alone, quick however many tables there are
// (0.5 s for 20,000); rows and sizes, for which the server opens every table
// (6.6 s for 20,000, its table cache far smaller), only up to
// `sizesUpTo` tables.
constexpr std::size_t SizesUpTo = 2000;
std::vector<TableInfo> describeTables(Session &session, std::size_t sizesUpTo = SizesUpTo);

// The table called `name` among `tables` (in name order, as describeTables()
// gives them); none where there is none.
TableInfo *tableNamed(std::vector<TableInfo> &tables, const std::string &name);

// Whether REPAIR TABLE mends a table of `engine`. InnoDB, MEMORY and the
// others answer that they do not support it.
bool engineRepairs(const std::string &engine);
