#include "core/table_list.h"

#include "core/session.h"

#include <algorithm>
#include <charconv>

namespace {

std::optional<unsigned long long> number(const std::string &text)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt; // NULL, for a view or a table the server could not open
    return value;
}

} // namespace

std::vector<TableInfo> describeTables(Session &session)
{
    std::vector<TableInfo> tables;
    for (const Session::Row &row : session.rows("SELECT TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_ROWS, "
                                                "DATA_LENGTH + INDEX_LENGTH FROM information_schema.TABLES "
                                                "WHERE TABLE_SCHEMA = DATABASE()"))
        tables.push_back({row.at(0), row.at(2), row.at(1) == "VIEW", number(row.at(3)), number(row.at(4))});
    std::sort(tables.begin(), tables.end(), [](const TableInfo &a, const TableInfo &b) { return a.name < b.name; });
    return tables;
}

std::map<std::string, std::string> tableEngines(Session &session)
{
    std::map<std::string, std::string> engines;
    for (const Session::Row &row : session.rows("SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES "
                                                "WHERE TABLE_SCHEMA = DATABASE()"))
        engines[row.at(0)] = row.at(1);
    return engines;
}

bool engineRepairs(const std::string &engine)
{
    static const char *const Repairing[] = {"MyISAM", "Aria", "ARCHIVE", "CSV"};
    return std::find(std::begin(Repairing), std::end(Repairing), engine) != std::end(Repairing);
}
