#include "core/table_selection.h"

#include "db/identifier.h"
#include "db/query.h"

namespace {

bool isLogTable(const std::string &database, const std::string &table)
{
    return database == "mysql" && (table == "general_log" || table == "slow_log");
}

} // namespace

std::vector<std::string> selectTables(db::Connection &connection, const std::string &database,
                                      const TableSelection &selection)
{
    std::vector<std::pair<std::string, bool>> listed; // name, is a view
    if (selection.named.empty()) {
        // Telling views apart makes the server open every table's definition:
        // only when views are to be left out.
        db::Query tables(connection);
        tables.setSql(std::string(selection.skipViews ? "SHOW FULL TABLES FROM " : "SHOW TABLES FROM ")
                      + db::quoteIdentifier(database));
        for (tables.open(); !tables.atEnd(); tables.next())
            listed.emplace_back(tables.text(0), selection.skipViews && tables.text(1) == "VIEW");
    } else {
        // Named tables are taken as given, views too; one that does not exist
        // answers so for itself.
        for (const std::string &table : selection.named)
            listed.emplace_back(table, false);
    }
    std::vector<std::string> selected;
    for (const auto &[table, view] : listed)
        if (!(view && selection.skipViews) && !isLogTable(database, table)
            && !selection.ignored.count({database, table}))
            selected.push_back(table);
    return selected;
}
