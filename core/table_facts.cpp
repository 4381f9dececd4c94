#include "core/table_facts.h"

#include "core/session.h"
#include "core/str_to_int.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <map>
#include <set>

namespace {

// The rows of the first of `questions` that the server answers, none where
// it answers none: InnoDB's views, named as MariaDB names them, then as
// MySQL 8 does, which the account may not be allowed to ask (PROCESS). A
// table in them is named as its files are ("db/table"): one with other
// characters than letters, digits and _ is encoded, and is not found.
Session::Rows innodbView(Session &session, std::initializer_list<const char *> questions)
{
    for (const char *sql : questions) {
        try {
            return session.rows(sql);
        } catch (const db::Error &error) {
            if (!error.refusedByServer())
                throw;
        }
    }
    return {};
}

} // namespace

std::optional<long long> TableFacts::sizeBytes() const
{
    if (!dataBytes || !indexBytes)
        return std::nullopt;
    return *dataBytes + *indexBytes + freeBytes.value_or(0);
}

TableFactsMap tableFacts(Session &session, const RunPlan &plan, bool innodb)
{
    TableFactsMap facts;
    std::set<std::string> shared; // in the system tablespace (MySQL 8: a general one too)
    std::map<std::string, long long> modified;
    if (innodb) {
        for (const Session::Row &row :
             innodbView(session, {"SELECT NAME FROM information_schema.INNODB_SYS_TABLES WHERE SPACE = 0",
                                  "SELECT NAME FROM information_schema.INNODB_TABLES WHERE SPACE_TYPE <> 'Single'"}))
            shared.insert(row.at(0));
        for (const Session::Row &row :
             innodbView(session, {"SELECT NAME, MODIFIED_COUNTER FROM information_schema.INNODB_SYS_TABLESTATS",
                                  "SELECT NAME, MODIFIED_COUNTER FROM information_schema.INNODB_TABLESTATS"}))
            if (const std::optional<long long> count = numberFrom<long long>(row.at(1)))
                modified[row.at(0)] = *count;
    }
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
            table.rows = numberFrom<long long>(row.at(3));
            table.dataBytes = numberFrom<long long>(row.at(4));
            table.indexBytes = numberFrom<long long>(row.at(5));
            table.freeBytes = numberFrom<long long>(row.at(6));
            table.updated = numberFrom<double>(row.at(7));
            // The server's words where it cannot open a crashed MyISAM or
            // Aria table (no engine then).
            table.crashed = row.at(8).find("marked as crashed") != std::string::npos;
            if (table.engine == "InnoDB") {
                const std::string innodbName = database + "/" + row.at(0);
                table.sharedTablespace = shared.count(innodbName) > 0;
                if (const auto count = modified.find(innodbName); count != modified.end())
                    table.rowsModified = count->second;
            }
        }
    }
    return facts;
}
