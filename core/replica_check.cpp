#include "core/replica_check.h"

#include "core/session.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "db/query.h"

#include <cstdlib>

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

std::vector<std::string> reportedReplicas(Session &session, int &unnamed)
{
    // Server_id, Host, Port, Master_id
    std::vector<std::string> addresses;
    unnamed = 0;
    for (const Session::Row &row : session.rows("SHOW SLAVE HOSTS")) {
        if (row.size() < 3 || row[1].empty())
            ++unnamed;
        else
            addresses.push_back(row[1] + ":" + row[2]);
    }
    return addresses;
}

ReplicaLagGate::ReplicaLagGate(std::vector<Replica> replicas, long maxLagSeconds)
    : replicas_(std::move(replicas)), maxLagSeconds_(maxLagSeconds)
{
}

ReplicaLagGate::~ReplicaLagGate() = default;

std::string ReplicaLagGate::reasonToWait(Session &)
{
    const std::lock_guard lock(mutex_);
    for (Replica &replica : replicas_) {
        db::Query status(*replica.connection);
        status.setSql("SHOW ALL SLAVES STATUS");
        status.open();
        int applying = -1, behind = -1;
        for (unsigned int column = 0; column < status.columnCount(); ++column) {
            const std::string name = status.columnName(column);
            if (name == "Slave_SQL_Running")
                applying = int(column);
            else if (name == "Seconds_Behind_Master")
                behind = int(column);
        }
        if (applying < 0 || behind < 0)
            throw db::Error("replica " + replica.address + " does not answer SHOW ALL SLAVES STATUS as a MariaDB "
                            "replica");
        if (status.atEnd())
            throw db::Error("replica " + replica.address + " does not replicate");
        for (; !status.atEnd(); status.next()) {
            if (status.text(unsigned(applying)) != "Yes")
                return "replica " + replica.address + " has stopped applying (Slave_SQL_Running: "
                       + status.text(unsigned(applying)) + ")";
            // NULL (read as "") while it cannot tell.
            const std::string seconds = status.text(unsigned(behind));
            if (seconds.empty() || std::atol(seconds.c_str()) > maxLagSeconds_)
                return "replica " + replica.address + " is " + (seconds.empty() ? "an unknown time" : seconds + " s")
                       + " behind (at most " + std::to_string(maxLagSeconds_) + " s allowed)";
        }
    }
    return {};
}
