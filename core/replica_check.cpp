#include "core/replica_check.h"

#include "core/session.h"
#include "db/db_error.h"

namespace {

constexpr unsigned int SyntaxError = 1064; // ER_PARSE_ERROR: a server without multi-source replication

} // namespace

ReplicaCheck replicaCheck(Session &session)
{
    try {
        try {
            return {!session.rows("SHOW ALL SLAVES STATUS").empty(), {}};
        } catch (const db::Error &error) {
            if (error.code() != SyntaxError)
                throw;
            return {!session.rows("SHOW SLAVE STATUS").empty(), {}};
        }
    } catch (const db::Error &error) {
        if (!error.refusedByServer())
            throw; // the connection failed
        return {false, error.serverMessage()};
    }
}
