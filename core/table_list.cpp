/*
 * Lists the current database's tables in a vector sorted by name and finds entries in it by binary
 * search. describeTables() asks for names and engines first, then for row counts and sizes only if
 * the list is short enough. tableNamed() joins the second answer to the first, which works only
 * because the sort comes before it.
 */
#include "core/table_list.h"

#include "core/session.h"
#include "core/str_to_int.h"

#include <algorithm>

std::vector<TableInfo> describeTables(Session &session, std::size_t sizesUpTo)
{
    // The engine from the definition: a table the server cannot open (a
    // damaged one) has one too.
    std::vector<TableInfo> tables;
    for (const Session::Row &row : session.rows("SELECT TABLE_NAME, TABLE_TYPE, ENGINE FROM information_schema.TABLES "
                                                "WHERE TABLE_SCHEMA = DATABASE()"))
        tables.push_back({row.at(0), row.at(2), row.at(1) == "VIEW", std::nullopt, std::nullopt});
    // The server's collation may order names differently from the byte comparison tableNamed()
    // searches with.
    std::sort(tables.begin(), tables.end(), [](const TableInfo &a, const TableInfo &b) { return a.name < b.name; });
    if (tables.empty() || tables.size() > sizesUpTo)
        return tables;
    for (const Session::Row &row : session.rows("SELECT TABLE_NAME, TABLE_ROWS, DATA_LENGTH + INDEX_LENGTH "
                                                "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")) {
        // A table created between the two queries is not found and is left out.
        if (TableInfo *table = tableNamed(tables, row.at(0))) {
            // NULL for a view or a table the server could not open.
            table->rows = numberFrom<unsigned long long>(row.at(1));
            table->bytes = numberFrom<unsigned long long>(row.at(2));
        }
    }
    return tables;
}

TableInfo *tableNamed(std::vector<TableInfo> &tables, const std::string &name)
{
    const auto table = std::lower_bound(tables.begin(), tables.end(), name,
                                        [](const TableInfo &info, const std::string &wanted) { return info.name < wanted; });
    // The search stops at the first name not below the wanted one: "b" among "a" and "c" lands on
    // "c".
    return table != tables.end() && table->name == name ? &*table : nullptr;
}

bool engineRepairs(const std::string &engine)
{
    static const char *const Repairing[] = {"MyISAM", "Aria", "ARCHIVE", "CSV"};
    return std::find(std::begin(Repairing), std::end(Repairing), engine) != std::end(Repairing);
}
