/*
 * Carries a run's statements over one database connection and hands the answers back as rows of
 * text. Each statement gets a query object of its own, and both ways of asking for rows share one
 * reading loop that differs only in the header row.
 */
#include "core/server_session.h"

#include "db/connection.h"
#include "db/query.h"

// The pointer must not be null, as it is dereferenced here; that works because owned_ is declared
// before connection_ and so is set first.
ServerSession::ServerSession(std::unique_ptr<db::Connection> connection)
    : owned_(std::move(connection)), connection_(*owned_)
{
}

ServerSession::~ServerSession() = default;

Session::Rows ServerSession::rows(const std::string &sql)
{
    return answer(sql, false);
}

Session::Rows ServerSession::namedRows(const std::string &sql)
{
    return answer(sql, true);
}

Session::Rows ServerSession::answer(const std::string &sql, bool names)
{
    db::Query query(connection_);
    query.setSql(sql);
    query.open();
    Rows rows;
    // `names` counts as 1 when true: 3 rows with a header reserve room for 4.
    rows.reserve(query.rowCount() + names);
    const unsigned int columns = query.columnCount();
    if (names) {
        Row &header = rows.emplace_back();
        for (unsigned int column = 0; column < columns; ++column)
            header.push_back(query.columnName(column));
    }
    for (; !query.atEnd(); query.next()) {
        Row &row = rows.emplace_back();
        row.reserve(columns);
        for (unsigned int column = 0; column < columns; ++column)
            row.push_back(query.text(column));
    }
    return rows;
}

void ServerSession::execute(const std::string &sql)
{
    db::Query query(connection_);
    query.setSql(sql);
    query.execute();
}

void ServerSession::onProgress(ProgressHandler handler)
{
    connection_.onProgress(std::move(handler));
}

void ServerSession::abandon()
{
    connection_.abandon();
}

unsigned long ServerSession::connectionId() const
{
    return connection_.id();
}
