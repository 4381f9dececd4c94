#include "core/run_plan.h"

#include "core/session.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <algorithm>

namespace {

// Databases that hold no tables of the user's to look after: every database
// leaves them out.
const std::vector<std::string> SystemDatabases{"information_schema", "performance_schema", "sys"};
// The server's views of itself, which take no maintenance statement: left out
// even when named.
const std::vector<std::string> ServersOwnViews{"information_schema", "performance_schema"};

bool among(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The server takes these two in any case (INFORMATION_SCHEMA).
bool isServersOwnViews(const std::string &name)
{
    return among(ServersOwnViews, db::asciiLowercase(name));
}

bool isLogTable(const std::string &database, const std::string &table)
{
    return database == "mysql" && (table == "general_log" || table == "slow_log");
}

std::vector<std::string> databasesOf(Session &session, const RunScope &scope, std::vector<PlanNote> &notes)
{
    std::vector<std::string> names;
    if (scope.allDatabases) {
        for (const Session::Row &row : session.rows("SHOW DATABASES"))
            if (!among(SystemDatabases, row.at(0)))
                names.push_back(row.at(0));
    } else {
        for (const std::string &name : scope.databases) {
            if (isServersOwnViews(name))
                notes.push_back({PlanNote::ServersOwnViews, name});
            else
                names.push_back(name);
        }
    }
    for (const std::string &skipped : scope.skippedDatabases)
        if (!among(names, skipped))
            notes.push_back({PlanNote::SkippedNothing, skipped});
    std::erase_if(names, [&scope](const std::string &name) { return scope.skippedDatabases.count(name) > 0; });
    return names;
}

// Moves the tables of `database` in `listed` (name, whether a view) into
// the plan, as far as `selection` covers them.
void addTables(RunPlan &plan, const std::string &database, std::vector<std::pair<std::string, bool>> &listed,
               const TableSelection &selection, std::set<std::pair<std::string, std::string>> &ignoredFound)
{
    std::size_t count = 0;
    for (auto &[table, view] : listed) {
        if (isLogTable(database, table)) {
            if (!selection.named.empty())
                plan.notes.push_back({PlanNote::LogTableNamed, database, table});
        } else if (!selection.ignored.empty() && selection.ignored.count({database, table})) {
            ignoredFound.insert({database, table});
        } else if (!(view && selection.skipViews)) {
            plan.tables.push_back({database, std::move(table), view});
            ++count;
        }
    }
    plan.databases.emplace_back(database, count);
}

std::vector<std::pair<std::string, bool>> tablesOf(Session &session, const std::string &database,
                                                   const TableSelection &selection, bool tellViews)
{
    const bool full = tellViews || selection.skipViews;
    std::vector<std::pair<std::string, bool>> listed; // name, is a view
    if (selection.named.empty()) {
        Session::Rows rows = session.rows(std::string(full ? "SHOW FULL TABLES FROM " : "SHOW TABLES FROM ")
                                          + db::quoteIdentifier(database));
        listed.reserve(rows.size());
        for (Session::Row &row : rows)
            listed.emplace_back(std::move(row.at(0)), full && row.at(1) == "VIEW");
        return listed;
    }
    // Named tables are taken as given, views too; one that does not exist
    // answers so for itself.
    std::set<std::string> views;
    if (full)
        for (const Session::Row &row : session.rows("SHOW FULL TABLES FROM " + db::quoteIdentifier(database)
                                                    + " WHERE Table_type = 'VIEW'"))
            views.insert(row.at(0));
    for (const std::string &table : selection.named)
        listed.emplace_back(table, views.count(table) > 0);
    return listed;
}

} // namespace

RunPlan planRun(Session &session, const RunScope &scope)
{
    RunPlan plan;
    std::set<std::pair<std::string, std::string>> ignoredFound;
    for (const std::string &database : databasesOf(session, scope, plan.notes)) {
        std::vector<std::pair<std::string, bool>> listed;
        try {
            listed = tablesOf(session, database, scope.tables, scope.tellViews);
        } catch (const db::Error &refused) {
            // With force, a database that cannot be listed (dropped, not
            // allowed) is that database's error, and the run goes on; so is
            // a name no database can have (''), as a table's is.
            if (!refused.refusedTheName() && (!scope.force || !refused.refusedByServer()))
                throw;
            plan.notes.push_back({PlanNote::NotListed, database, {}, refused.serverMessage()});
            ++plan.databasesNotListed;
            continue;
        }
        addTables(plan, database, listed, scope.tables, ignoredFound);
    }
    for (const auto &[database, table] : scope.tables.ignored)
        if (!ignoredFound.count({database, table}))
            plan.notes.push_back({PlanNote::IgnoredNothing, database, table});
    return plan;
}

RunPlan planCurrentDatabase(Session &session, const std::string &database, const std::vector<std::string> &picked)
{
    std::vector<std::pair<std::string, bool>> listed;
    if (picked.empty())
        for (const Session::Row &row : session.rows("show tables"))
            listed.emplace_back(row.at(0), false);
    for (const std::string &table : picked)
        listed.emplace_back(table, false);
    RunPlan plan;
    std::set<std::pair<std::string, std::string>> ignoredFound;
    addTables(plan, database, listed, {}, ignoredFound);
    return plan;
}

std::string sessionSettings(std::optional<int> lockWaitTimeout)
{
    std::string settings = "SET SESSION lc_messages = 'en_US'";
    if (lockWaitTimeout)
        settings += ", lock_wait_timeout = " + std::to_string(*lockWaitTimeout);
    // MariaDB's statement time limit (from 10.1.1; MySQL limits SELECTs alone, and skips
    // a comment marked M!): a global or per-user limit would end a
    // statement of ours midway, a MyISAM REPAIR among them.
    settings += " /*M!100101 , max_statement_time = 0*/";
    return settings;
}
