#include "core/table_facts.h"

#include "core/session.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <charconv>

namespace {

template <typename T>
std::optional<T> number(const std::string &text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The tables of the system tablespace, as InnoDB names them ("db/table");
// MySQL 8 names the view otherwise, and has general tablespaces too. Such a
// name is the file name's: one with other characters than letters, digits
// and _ is encoded, and is not found (its free space is then taken as its
// own), as none is where the account may not ask (PROCESS).
std::set<std::string> inSystemTablespace(Session &session)
{
    std::set<std::string> names;
    for (const char *sql : {"SELECT NAME FROM information_schema.INNODB_SYS_TABLES WHERE SPACE = 0",
                            "SELECT NAME FROM information_schema.INNODB_TABLES WHERE SPACE_TYPE <> 'Single'"}) {
        try {
            for (const Session::Row &row : session.rows(sql))
                names.insert(row.at(0));
            return names;
        } catch (const db::Error &error) {
            if (!error.refusedByServer())
                throw;
        }
    }
    return names;
}

} // namespace

std::optional<long long> TableFacts::sizeBytes() const
{
    if (!dataBytes || !indexBytes)
        return std::nullopt;
    return *dataBytes + *indexBytes + freeBytes.value_or(0);
}

TableFactsMap tableFacts(Session &session, const RunPlan &plan, bool tablespaces)
{
    TableFactsMap facts;
    std::set<std::string> shared;
    if (tablespaces)
        shared = inSystemTablespace(session);
    for (const auto &[database, count] : plan.databases) {
        if (count == 0)
            continue;
        for (const Session::Row &row :
             session.rows("SELECT TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, DATA_FREE, "
                          "UNIX_TIMESTAMP(UPDATE_TIME), TABLE_COMMENT FROM information_schema.TABLES "
                          "WHERE TABLE_SCHEMA = "
                          + db::stringLiteral(database))) {
            TableFacts &table = facts[{database, row.at(0)}];
            table.view = row.at(1) == "VIEW";
            table.engine = row.at(2);
            table.rows = number<long long>(row.at(3));
            table.dataBytes = number<long long>(row.at(4));
            table.indexBytes = number<long long>(row.at(5));
            table.freeBytes = number<long long>(row.at(6));
            table.updated = number<double>(row.at(7));
            // The server's words where it cannot open a crashed MyISAM or
            // Aria table (no engine then).
            table.crashed = row.at(8).find("marked as crashed") != std::string::npos;
            table.sharedTablespace = table.engine == "InnoDB" && shared.count(database + "/" + row.at(0)) > 0;
        }
    }
    return facts;
}
