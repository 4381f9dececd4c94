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

// A table a run covers.
struct SelectedTable {
    std::string database, name;
    bool view = false; // known only where views were asked about
};

// The tables of one database that a selection covers, and what the user may
// want to hear about it.
struct SelectedTables {
    std::vector<SelectedTable> tables;
    std::vector<std::string> logTablesNamed;                    // left out, though named
    std::set<std::pair<std::string, std::string>> ignoredFound; // the ignored tables that are there
};

// The tables of `database` that `selection` covers, in the server's order
// ("SHOW TABLES FROM ...") or as named. With `tellViews`, views are marked as
// such (one listing more for named tables; the listing of every table asks
// the server for each one's type, which makes it read each definition).
// The server's log tables (mysql.general_log, mysql.slow_log) are never among
// them: a statement on an active log table fails or stalls the logging.
SelectedTables selectTables(db::Connection &connection, const std::string &database, const TableSelection &selection,
                            bool tellViews);
