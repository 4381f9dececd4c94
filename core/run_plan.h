#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Session;

// Which tables of a database a run covers.
struct TableSelection {
    std::vector<std::string> named = {}; // as given, in order; empty: every table of the database
    bool skipViews = false;
    std::set<std::pair<std::string, std::string>> ignored = {}; // database, table
};

// What a run is asked to cover.
struct RunScope {
    std::vector<std::string> databases = {}; // as named
    bool allDatabases = false;               // every database but the server's own
    std::set<std::string> skippedDatabases = {};
    TableSelection tables = {}; // of each database
    // Views told apart, for the commands that have a statement of their own
    // for them.
    bool tellViews = false;
    // A database that cannot be listed is that database's error, and the run
    // goes on.
    bool force = false;
};

// A table a run covers.
struct SelectedTable {
    std::string database, name;
    bool view = false; // known only where views were asked about
    // Its engine's REPAIR drops rows without a word (CSV, ARCHIVE): its rows
    // are counted around a repair (RepairRowCount). Known only where asked
    // (markSilentRepairs). So does a MyISAM or Aria table's USE_FRM repair,
    // whose rows are counted before --auto-repair's check too
    // (countBeforeCheck: the header keeps the count, and a check that finds
    // damage marks the table crashed, after which it cannot be counted).
    bool silentRepair = false;
    bool countBeforeCheck = false;
};

// Something the plan left out or could not list, for the user to hear of.
struct PlanNote {
    enum Kind {
        ServersOwnViews,      // `database` is information_schema or performance_schema, left out though named
        SkippedNothing,       // --skip-database `database` matched no database of the run
        NotListed,            // `database` could not be listed: `message`
        LogTableNamed,        // `database`.`table` is a log table of the server, left out though named
        IgnoredNothing,       // --ignore-table `database`.`table` matched no table of the run
    };
    Kind kind;
    std::string database, table = {}, message = {};
};

// The tables of a run, in the order their statements are sent.
struct RunPlan {
    // The databases, with how many of the tables (in order) are each one's.
    std::vector<std::pair<std::string, std::size_t>> databases;
    std::vector<SelectedTable> tables;
    std::vector<PlanNote> notes; // in the order found
    std::size_t databasesNotListed = 0;
};

// The plan for `scope`: the databases named (or every one but the server's
// own), each one's tables in the server's order ("SHOW TABLES FROM ...") or
// as named. With `tellViews`, views are marked as such (one listing more for
// named tables; the listing of every table asks the server for each one's
// type, which makes it read each definition).
// The server's log tables (mysql.general_log, mysql.slow_log) are never among
// them: a statement on an active log table fails or stalls the logging.
RunPlan planRun(Session &session, const RunScope &scope);
// Every table of the connection's current database, named `database`, as
// "show tables" lists them, or those `picked`, in that order; its log tables
// left out too.
RunPlan planCurrentDatabase(Session &session, const std::string &database, const std::vector<std::string> &picked = {});

// What a run sets on each of its sessions before its statements: the
// server's messages in English (the answers are judged by their words too),
// and the lock wait given (0 unless --lock-wait-timeout says otherwise, so
// that a held table is busy rather than waited for; RunStatements::busyTimeout),
// and on MariaDB no statement time limit (max_statement_time 0).
std::string sessionSettings(std::optional<int> lockWaitTimeout);
