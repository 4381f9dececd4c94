#include "db/query.h"

#include "db/connection.h"
#include "db/db_error.h"

#include <functional>

namespace db {

namespace {

[[noreturn]] void throwLastError(MYSQL *mysql)
{
    throw Error(mysql_errno(mysql), mysql_error(mysql));
}

// The client calls below are the library's non-blocking ones, each driven to
// its end through `wait` (the connection's waitForServer), so that a wait can
// be abandoned.
using Wait = std::function<int(MYSQL *mysql, int status)>;

void send(const Wait &wait, MYSQL *mysql, const std::string &sql)
{
    int failed = 0;
    int status = mysql_real_query_start(&failed, mysql, sql.data(), sql.size());
    while (status)
        status = mysql_real_query_cont(&failed, mysql, wait(mysql, status));
    // Failure is any non-zero value, not only 1.
    if (failed != 0)
        throwLastError(mysql);
}

// Takes the current result set. A null result is an error only when the
// statement was expected to answer with columns.
ResultHandle storeResult(const Wait &wait, MYSQL *mysql)
{
    MYSQL_RES *stored = nullptr;
    int status = mysql_store_result_start(&stored, mysql);
    while (status)
        status = mysql_store_result_cont(&stored, mysql, wait(mysql, status));
    ResultHandle result(stored);
    if (!result && mysql_field_count(mysql) != 0)
        throwLastError(mysql);
    return result;
}

// Reads and drops any further result sets, so the next statement is not
// refused as out of sync.
void dropRemainingResults(const Wait &wait, MYSQL *mysql)
{
    while (mysql_more_results(mysql)) {
        int next = 0;
        int status = mysql_next_result_start(&next, mysql);
        while (status)
            status = mysql_next_result_cont(&next, mysql, wait(mysql, status));
        if (next > 0)
            throwLastError(mysql);
        if (next < 0)
            break;
        storeResult(wait, mysql);
    }
}

} // namespace

Query::Query(Connection &connection)
    : connection_(connection)
{
    connection_.attach(this);
}

Query::~Query()
{
    connection_.detach(this);
}

void Query::close()
{
    result_.reset();
    row_ = nullptr;
    lengths_ = nullptr;
}

void Query::open()
{
    close();
    MYSQL *mysql = connection_.handle();
    const Wait wait = [this](MYSQL *handle, int status) { return connection_.waitForServer(handle, status); };
    send(wait, mysql, sql_);
    ResultHandle result = storeResult(wait, mysql);
    if (!result)
        throw Error("The statement answered with no rows: " + sql_);
    dropRemainingResults(wait, mysql);
    result_ = std::move(result);
    first();
}

void Query::execute()
{
    close();
    MYSQL *mysql = connection_.handle();
    const Wait wait = [this](MYSQL *handle, int status) { return connection_.waitForServer(handle, status); };
    send(wait, mysql, sql_);
    storeResult(wait, mysql);
    dropRemainingResults(wait, mysql);
}

std::size_t Query::rowCount() const
{
    return result_ ? static_cast<std::size_t>(mysql_num_rows(result_.get())) : 0;
}

unsigned int Query::columnCount() const
{
    return result_ ? mysql_num_fields(result_.get()) : 0;
}

std::string Query::columnName(unsigned int index) const
{
    if (!result_ || index >= columnCount())
        return {};
    return mysql_fetch_field_direct(result_.get(), index)->name;
}

void Query::first()
{
    if (!result_)
        return;
    mysql_data_seek(result_.get(), 0);
    fetchRow();
}

void Query::next()
{
    if (result_ && row_)
        fetchRow();
}

void Query::fetchRow()
{
    row_ = mysql_fetch_row(result_.get());
    lengths_ = row_ ? mysql_fetch_lengths(result_.get()) : nullptr;
}

std::string Query::text(unsigned int index) const
{
    if (!row_)
        throw Error("No current row to read column " + std::to_string(index) + " from");
    const unsigned int columns = mysql_num_fields(result_.get());
    if (index >= columns)
        throw Error("Column " + std::to_string(index) + " does not exist: the answer has "
                    + std::to_string(columns) + " column" + (columns == 1 ? "" : "s"));
    if (!row_[index])
        return {};
    return std::string(row_[index], lengths_[index]);
}

} // namespace db
