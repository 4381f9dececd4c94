#include "core/busy_table.h"

#include "core/run_plan.h"
#include "core/session.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::string_view LockWaitText = "Lock wait timeout exceeded";

// Up to this many holders are named, and this much of a statement.
constexpr const char *MostHolders = "5";
constexpr std::size_t StatementShown = 80;

// One holder a row: id, user, host, seconds, and what it does. The server
// tells how long a connection has been in its current state, not how long
// it has held a lock: `doing` says which it is.
std::string describe(const Session::Rows &rows, const std::string &doing)
{
    std::string text;
    for (const Session::Row &row : rows) {
        if (row.size() < 5)
            continue;
        std::string what = row[4].empty() ? doing : row[4];
        if (what.size() > StatementShown)
            what = what.substr(0, StatementShown) + "...";
        text += (text.empty() ? "" : "; ") + std::string("connection ") + row[0] + " (" + row[1] + "@" + row[2]
                + ", " + doing + " " + row[3] + " s" + (row[4].empty() ? "" : ": " + what) + ")";
    }
    return text;
}

// The rows of a question the server may not be able to answer (no such
// table, no privilege): none then.
Session::Rows asked(Session &session, const std::string &sql)
{
    try {
        return session.rows(sql);
    } catch (const db::Error &) {
        return {};
    }
}

std::string likePattern(const std::string &name)
{
    std::string pattern = "%";
    for (const char c : name) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

} // namespace

bool heldByAnother(const TableOutcome &answer)
{
    return std::any_of(answer.rows.begin(), answer.rows.end(),
                       [](const AnswerRow &row) { return row.msgText.starts_with(LockWaitText); });
}

double busyPause(int tries)
{
    return std::min(0.1 * std::pow(2.0, std::max(tries, 1) - 1), 1.0);
}

std::string busyHolders(Session &session, const SelectedTable &table)
{
    const std::string schema = db::stringLiteral(table.database), name = db::stringLiteral(table.name);
    // Exactly the holders of the table's metadata lock, where listed.
    std::string holders = describe(
        asked(session, "SELECT t.PROCESSLIST_ID, t.PROCESSLIST_USER, t.PROCESSLIST_HOST, t.PROCESSLIST_TIME, "
                       "t.PROCESSLIST_INFO FROM performance_schema.metadata_locks m JOIN performance_schema.threads t "
                       "ON t.THREAD_ID = m.OWNER_THREAD_ID WHERE m.OBJECT_TYPE = 'TABLE' AND m.OBJECT_SCHEMA = "
                       + schema + " AND m.OBJECT_NAME = " + name + " AND m.LOCK_STATUS = 'GRANTED' AND "
                       "t.PROCESSLIST_ID <> CONNECTION_ID() ORDER BY t.PROCESSLIST_TIME DESC LIMIT " + MostHolders),
        "holding its lock, in its current state for");
    if (holders.empty())
        holders = describe(
            asked(session, "SELECT m.THREAD_ID, p.USER, p.HOST, p.TIME, p.INFO FROM "
                           "information_schema.METADATA_LOCK_INFO m JOIN information_schema.PROCESSLIST p ON p.ID = "
                           "m.THREAD_ID WHERE m.TABLE_SCHEMA = " + schema + " AND m.TABLE_NAME = " + name
                           + " AND m.THREAD_ID <> CONNECTION_ID() ORDER BY p.TIME DESC LIMIT " + MostHolders),
            "holding its lock, in its current state for");
    if (!holders.empty())
        return holders;
    // Else those that may hold it: the oldest transactions, and the
    // statements that name it.
    const std::string transactions = describe(
        asked(session, "SELECT t.trx_mysql_thread_id, p.USER, p.HOST, TIMESTAMPDIFF(SECOND, t.trx_started, NOW()), "
                       "'' FROM information_schema.INNODB_TRX t JOIN information_schema.PROCESSLIST p ON p.ID = "
                       "t.trx_mysql_thread_id WHERE t.trx_mysql_thread_id <> CONNECTION_ID() ORDER BY "
                       "t.trx_started LIMIT " + std::string(MostHolders)),
        "a transaction open for");
    const std::string statements = describe(
        asked(session, "SELECT ID, USER, HOST, TIME, INFO FROM information_schema.PROCESSLIST WHERE ID <> "
                       "CONNECTION_ID() AND COMMAND <> 'Sleep' AND INFO LIKE "
                       + db::stringLiteral(likePattern(table.name)) + " ORDER BY TIME DESC LIMIT " + MostHolders),
        "running for");
    if (transactions.empty() && statements.empty())
        return "a session the server does not name";
    if (statements.empty())
        return "maybe " + transactions;
    return statements + (transactions.empty() ? "" : "; maybe " + transactions);
}
