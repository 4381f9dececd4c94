#pragma once

#include <memory>
#include <mysql.h>

namespace db {

// Owners of the client library's two handles, so that no path forgets a close.
struct MysqlCloser {
    void operator()(MYSQL *mysql) const { mysql_close(mysql); }
};
struct ResultFreer {
    void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
};

using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

} // namespace db
