#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace db {
class Connection;
}

// Which tables of a database a run from the command line covers.
struct TableSelection {
    std::vector<std::string> named; // as given, in order; empty: every table of the database
    bool skipViews = false;
    std::set<std::pair<std::string, std::string>> ignored; // database, table
};

// The tables of `database` that `selection` covers, in the server's order
// ("SHOW TABLES FROM ...") or as named.
// The server's log tables (mysql.general_log, mysql.slow_log) are never among
// them: a statement on an active log table fails or stalls the logging.
std::vector<std::string> selectTables(db::Connection &connection, const std::string &database,
                                      const TableSelection &selection);
