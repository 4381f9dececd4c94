#include "core/table_facts.h"

#include "core/session.h"
#include "core/str_to_int.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

namespace {

// The rows of the first of `questions` that the server answers, none where
// it answers none: InnoDB's views, named as MariaDB names them, then as
// MySQL 8 does, which the account may not be allowed to ask (PROCESS). A
// table in them is named as its files are (innodbName()).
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

// The entry of `names` (a set or a map keyed by InnoDB's names) that
// innodbName() `pattern` names: looked up where it is the exact name.
template <typename Names>
auto named(const Names &names, const std::string &pattern)
{
    if (pattern.find("@?") == std::string::npos)
        return names.find(pattern);
    return std::find_if(names.begin(), names.end(), [&](const auto &entry) {
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, std::string>)
            return innodbNameMatches(pattern, entry);
        else
            return innodbNameMatches(pattern, entry.first);
    });
}

constexpr long long SampledRows = 1000;

// The bytes a column of `type` takes in a row, as an SQL expression over
// the column: the storage size of the fixed-size types, the length of the
// others. Short rather than long: a shorter row means more free space, and
// a table planned once too often, never one passed over.
std::string columnBytes(const std::string &type, const std::string &precision, const std::string &column)
{
    static const std::map<std::string, int> fixed{
        {"tinyint", 1}, {"smallint", 2}, {"mediumint", 3}, {"int", 4},     {"bigint", 8},    {"float", 4},
        {"double", 8},  {"year", 1},     {"date", 3},      {"time", 3},    {"datetime", 5},  {"timestamp", 4},
        {"enum", 1},    {"set", 1},      {"bit", 1},       {"inet4", 4},   {"inet6", 16},    {"uuid", 16}};
    if (const auto size = fixed.find(type); size != fixed.end())
        return std::to_string(size->second);
    if (type == "decimal")
        return std::to_string(numberFrom<long long>(precision).value_or(2) / 2);
    return "IFNULL(LENGTH(" + db::quoteIdentifier(column) + "), 0)";
}

// Each table's rows' payload as an SQL expression, from the database's
// columns.
std::map<std::string, std::string> rowPayloads(Session &session, const std::string &database)
{
    std::map<std::string, std::string> payloads;
    for (const Session::Row &row :
         session.rows("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, NUMERIC_PRECISION FROM information_schema.COLUMNS "
                      "WHERE TABLE_SCHEMA = "
                      + db::stringLiteral(database) + " ORDER BY TABLE_NAME, ORDINAL_POSITION")) {
        std::string &payload = payloads[row.at(0)];
        payload += (payload.empty() ? "" : " + ") + columnBytes(row.at(2), row.at(3), row.at(1));
    }
    return payloads;
}

// The average payload of a table's first rows, none where it cannot be
// read at once (a table locked by another session: the plan waits a
// second at most).
std::optional<double> sampledPayload(Session &session, const std::string &database, const std::string &table,
                                     const std::string &payload)
{
    try {
        const Session::Rows rows = session.rows(
            "SET STATEMENT lock_wait_timeout = 1 FOR SELECT AVG(b) FROM (SELECT " + payload + " AS b FROM "
            + db::quoteIdentifier(database) + "." + db::quoteIdentifier(table) + " LIMIT "
            + std::to_string(SampledRows) + ") AS sample");
        return rows.empty() ? std::nullopt : numberFrom<double>(rows.front().at(0));
    } catch (const db::Error &error) {
        if (!error.refusedByServer())
            throw;
        return std::nullopt;
    }
}

// What a rebuilt table's rows take, by engine, as measured on tables
// OPTIMIZE rebuilt (MariaDB 10.11):
// - InnoDB: each row its payload and 18 bytes (record header, transaction
//   id, roll pointer), at 77 % of the page: rows of 38, 108 and 1,008 bytes
//   took 71, 156 and 1,300 to 1,380 bytes each, rebuilt.
// - Aria's page format: its payload and 33 bytes, half as much again from
//   1 KiB, which it packs less tightly: rows of 108, 308, 608, 1,008 and
//   2,008 bytes took 130, 341, 683, 1,638 and 2,731.
long long rebuiltBytes(const TableFacts &table, double payload, long long rows)
{
    if (table.engine == "InnoDB")
        return (long long)(double(rows) * (payload + 18) / 0.77);
    return (long long)(double(rows) * (payload + 33) * (payload + 33 < 1024 ? 1 : 1.5));
}

// The free space inside the pages of the database's large InnoDB and
// Aria tables: their data less what the rows would take rebuilt. InnoDB's
// DATA_FREE counts free extents alone: a table with every other row
// deleted has its pages half empty and its extents in use. Aria's is 0 in
// its page format. MyISAM's, and Aria's in the fixed and dynamic formats,
// count the deleted rows: those need no estimate. InnoDB's pages are
// counted by its persistent statistics (mysql.innodb_table_stats, which
// names tables as SQL does; a partition as "t#P#p0"), in the pages' own
// size: a compressed table's data is smaller than its pages hold, and its
// free share is that of the pages.
void estimateFreeInPages(Session &session, const std::string &database, long long estimatedFrom,
                         TableFactsMap &facts)
{
    std::vector<std::pair<std::string, TableFacts *>> candidates;
    for (auto &[name, table] : facts)
        if (name.first == database && !table.sharedTablespace && table.rows && table.dataBytes
            && *table.dataBytes >= estimatedFrom
            && (table.engine == "InnoDB" || (table.engine == "Aria" && table.rowFormat == "Page")))
            candidates.emplace_back(name.second, &table);
    if (candidates.empty())
        return;
    struct Pages {
        long long rows = 0, pages = 0;
    };
    std::map<std::string, Pages> innodbPages; // by table, its partitions together
    long long pageBytes = 16384;
    try {
        for (const Session::Row &row :
             session.rows("SELECT table_name, n_rows, clustered_index_size, @@innodb_page_size "
                          "FROM mysql.innodb_table_stats WHERE database_name = "
                          + db::stringLiteral(database))) {
            const std::string name = row.at(0).substr(0, row.at(0).find("#P#"));
            Pages &pages = innodbPages[name];
            pages.rows += numberFrom<long long>(row.at(1)).value_or(0);
            pages.pages += numberFrom<long long>(row.at(2)).value_or(0);
            pageBytes = numberFrom<long long>(row.at(3)).value_or(pageBytes);
        }
    } catch (const db::Error &error) {
        if (!error.refusedByServer()) // no persistent statistics, or not allowed to read them
            throw;
    }
    const std::map<std::string, std::string> payloads = rowPayloads(session, database);
    for (auto &[name, table] : candidates) {
        const auto payload = payloads.find(name);
        if (payload == payloads.end())
            continue;
        const std::optional<double> sampled = sampledPayload(session, database, name, payload->second);
        if (!sampled)
            continue;
        long long rows = *table->rows;
        // The share of the pages free, where InnoDB counts them (in its
        // statistics' row count: the same sample of pages); of the data.
        double held = double(*table->dataBytes);
        if (table->engine == "InnoDB") {
            const auto pages = innodbPages.find(name);
            if (pages == innodbPages.end() || pages->second.pages <= 0)
                continue;
            rows = pages->second.rows;
            held = double(pages->second.pages) * double(pageBytes);
        }
        const double freeShare = std::max(0.0, 1 - double(rebuiltBytes(*table, *sampled, rows)) / held);
        table->freeInPages = (long long)(freeShare * double(*table->dataBytes));
        table->rowBytes = *table->dataBytes - *table->freeInPages;
    }
}

} // namespace

std::optional<long long> TableFacts::sizeBytes() const
{
    if (!dataBytes || !indexBytes)
        return std::nullopt;
    return *dataBytes + *indexBytes + freeBytes.value_or(0);
}

std::optional<long long> TableFacts::reclaimable() const
{
    if (!freeInPages)
        return freeBytes;
    return std::max(*freeInPages, freeBytes.value_or(0));
}

std::string innodbName(const std::string &database, const std::string &table)
{
    const auto encoded = [](const std::string &name) {
        std::string text;
        for (std::size_t i = 0; i < name.size();) {
            const unsigned char c = name[i];
            if (std::isalnum(c) || c == '_') {
                text += char(c);
                ++i;
            } else if (c < 0x80) {
                char code[8];
                std::snprintf(code, sizeof code, "@%04x", c);
                text += code;
                ++i;
            } else {
                // A letter of another script: its own code, unknown here.
                text += "@?";
                ++i;
                while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
                    ++i;
            }
        }
        return text;
    };
    return encoded(database) + "/" + encoded(table);
}

bool innodbNameMatches(const std::string &pattern, const std::string &name)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "@?") == 0) {
            // "@" and a code of two characters, or of four hexadecimal digits.
            if (at >= name.size() || name[at] != '@')
                return false;
            const bool hex = at + 5 <= name.size()
                             && std::all_of(name.begin() + at + 1, name.begin() + at + 5,
                                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
            at += hex ? 5 : 3;
            ++i;
        } else if (at >= name.size() || name[at++] != pattern[i]) {
            return false;
        }
    }
    return at == name.size();
}

TableFactsMap tableFacts(Session &session, const RunPlan &plan, bool innodb, long long estimatedFrom)
{
    TableFactsMap facts;
    std::set<std::string> shared; // in the system tablespace (MySQL 8: a general one too)
    std::map<std::string, long long> modified;
    std::optional<double> serverStart;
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
        // InnoDB counts in memory: from the server's start at the earliest.
        const Session::Rows uptime = session.rows("SHOW GLOBAL STATUS LIKE 'Uptime'");
        const Session::Rows now = session.rows("SELECT UNIX_TIMESTAMP()");
        if (!uptime.empty() && !now.empty())
            if (const auto up = numberFrom<double>(uptime.front().at(1)), clock = numberFrom<double>(now.front().at(0));
                up && clock)
                serverStart = *clock - *up;
    }
    for (const auto &[database, count] : plan.databases) {
        if (count == 0)
            continue;
        for (const Session::Row &row :
             session.rows("SELECT TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, DATA_FREE, "
                          "UNIX_TIMESTAMP(UPDATE_TIME), TABLE_COMMENT, UNIX_TIMESTAMP(CREATE_TIME), ROW_FORMAT "
                          "FROM information_schema.TABLES "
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
            table.created = numberFrom<double>(row.at(9));
            table.rowFormat = row.at(10);
            // The server's words where it cannot open a crashed MyISAM or
            // Aria table (no engine then).
            table.crashed = row.at(8).find("marked as crashed") != std::string::npos;
            if (table.engine == "InnoDB") {
                const std::string name = innodbName(database, row.at(0));
                table.sharedTablespace = named(shared, name) != shared.end();
                if (const auto count = named(modified, name); count != modified.end()) {
                    table.rowsModified = count->second;
                    table.rowsModifiedSince = serverStart;
                }
            }
        }
        if (innodb)
            estimateFreeInPages(session, database, estimatedFrom, facts);
    }
    return facts;
}
