#pragma once

#include "db/mysql_owners.h"

#include <string>

namespace db {

class Connection;

// One statement on a connection and, once opened, its answer rows.
// Must not outlive its connection.
class Query {
public:
    explicit Query(Connection &connection);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Releases the current answer; does nothing when none is held.
    void close();
    void setSql(std::string sql) { sql_ = std::move(sql); }
    const std::string &sql() const { return sql_; }

    // Sends the statement and keeps its answer, with the first row current.
    // Throws db::Error when the server reports an error or the statement
    // answers with no result set at all.
    void open();
    // Sends the statement and reads and drops whatever it answers.
    void execute();

    bool isOpen() const { return result_ != nullptr; }
    // How many rows the answer has (0 when none is held).
    std::size_t rowCount() const;
    // How many columns it has (0 when none is held).
    unsigned int columnCount() const;
    // The name of column `index` (from 0); "" when there is none.
    std::string columnName(unsigned int index) const;
    void first();
    void next();
    // True once the walk has passed the last row (at once for no rows).
    bool atEnd() const { return row_ == nullptr; }
    // The current row's column `index` (from 0) as text; NULL reads as "".
    // Throws db::Error when there is no current row or no such column.
    std::string text(unsigned int index) const;

private:
    void fetchRow();

    Connection &connection_;
    std::string sql_;
    ResultHandle result_;
    MYSQL_ROW row_ = nullptr;
    unsigned long *lengths_ = nullptr;
};

} // namespace db
