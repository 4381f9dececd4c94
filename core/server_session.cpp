#include "core/server_session.h"

#include "db/connection.h"
#include "db/query.h"

Session::Rows ServerSession::rows(const std::string &sql)
{
    db::Query query(connection_);
    query.setSql(sql);
    query.open();
    Rows rows;
    rows.reserve(query.rowCount());
    const unsigned int columns = query.columnCount();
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
