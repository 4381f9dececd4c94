/*
 * Gathers candidates, either the server's listing of a database or the names given, as pairs of
 * name and view flag, then sorts them in one pass into covered tables, named log tables and
 * ignored ones. Both sources go through that pass, so the exclusions hold for named tables too,
 * and covered tables keep their order.
 */
#include "core/table_selection.h"

#include "db/identifier.h"
#include "db/query.h"

namespace {

bool isLogTable(const std::string &database, const std::string &table)
{
    return database == "mysql" && (table == "general_log" || table == "slow_log");
}

} // namespace

SelectedTables selectTables(db::Connection &connection, const std::string &database, const TableSelection &selection,
                            bool tellViews)
{
    const bool full = tellViews || selection.skipViews;
    std::vector<std::pair<std::string, bool>> listed; // name, is a view
    std::set<std::string> views;
    db::Query tables(connection);
    if (selection.named.empty()) {
        tables.setSql(std::string(full ? "SHOW FULL TABLES FROM " : "SHOW TABLES FROM ")
                      + db::quoteIdentifier(database));
        // Only the FULL listing has a second column, so `full` is tested before that column is
        // read.
        for (tables.open(); !tables.atEnd(); tables.next())
            listed.emplace_back(tables.text(0), full && tables.text(1) == "VIEW");
    } else {
        // Named tables are taken as given, views too; one that does not exist
        // answers so for itself.
        if (tellViews) {
            tables.setSql("SHOW FULL TABLES FROM " + db::quoteIdentifier(database) + " WHERE Table_type = 'VIEW'");
            for (tables.open(); !tables.atEnd(); tables.next())
                views.insert(tables.text(0));
        }
        for (const std::string &table : selection.named)
            listed.emplace_back(table, views.count(table) > 0);
    }
    SelectedTables selected;
    for (const auto &[table, view] : listed) {
        // The order of these tests matters: a log table that is also ignored is not reported in
        // ignoredFound, while an ignored view is, even where views are skipped.
        if (isLogTable(database, table)) {
            if (!selection.named.empty())
                selected.logTablesNamed.push_back(table);
        } else if (selection.ignored.count({database, table})) {
            selected.ignoredFound.insert({database, table});
        } else if (!(view && selection.skipViews)) {
            selected.tables.push_back({database, table, view});
        }
    }
    return selected;
}
