/*
 * Tells whether a server replicates from another, lists the replicas that report to it, and holds
 * tables back while a replica lags. The check asks for the replication connections first, and
 * turns to status counters and variables only where the server refuses that; a failed connection
 * is passed on as an error. The gate asks its replicas one after another under one mutex, as each
 * has a single session for all callers. The first reason found ends the round, and an empty one
 * lets the table go.
 */
#include "core/replica_check.h"

#include "core/session.h"
#include "db/db_error.h"

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr unsigned int SyntaxError = 1064; // ER_PARSE_ERROR: a server without multi-source replication

// What any account may read: the answer where the account may not ask.
ReplicaCheck fromWhatAnyoneReads(Session &session, std::string refusal)
{
    // Starts as CannotTell, so an early return or a refusal further down leaves that answer
    // standing.
    ReplicaCheck check{ReplicaCheck::CannotTell, std::move(refusal), {}};
    try {
        long long running = 0, heartbeats = 0;
        for (const Session::Row &row : session.rows("SHOW GLOBAL STATUS WHERE Variable_name IN "
                                                    "('Slaves_running', 'Slave_received_heartbeats')"))
            if (row.size() >= 2)
                (row[0] == "Slaves_running" ? running : heartbeats) = std::atoll(row[1].c_str());
        if (running > 0) {
            check.answer = ReplicaCheck::Replica;
            check.sign = "Slaves_running " + std::to_string(running);
            return check;
        }
        const Session::Rows variables = session.rows("SELECT @@log_bin, @@read_only, @@gtid_slave_pos");
        if (variables.empty() || variables.front().size() < 3)
            return check;
        const Session::Row &row = variables.front();
        // From here on only a missing binary log or the absence of every sign makes a primary; the
        // signs in between are hints and leave CannotTell. With log_bin 1, an empty gtid_slave_pos
        // and 5 heartbeats, the sign is "Slave_received_heartbeats 5".
        if (row[0] == "0") {
            check.answer = ReplicaCheck::Primary; // nothing reaches a binary log there
            check.sign = "log_bin 0";
        } else if (!row[2].empty()) {
            check.sign = "gtid_slave_pos " + row[2];
        } else if (heartbeats > 0) {
            check.sign = "Slave_received_heartbeats " + std::to_string(heartbeats);
        } else if (row[1] != "0" && row[1] != "OFF") {
            check.sign = "read_only " + row[1];
        } else {
            check.answer = ReplicaCheck::Primary;
        }
    } catch (const db::Error &error) {
        if (!error.refusedByServer())
            throw; // the connection failed
        // Not even that (a server without these variables): still cannot tell.
    }
    return check;
}

} // namespace

ReplicaCheck replicaCheck(Session &session)
{
    try {
        Session::Rows connections;
        try {
            connections = session.rows("SHOW ALL SLAVES STATUS");
        } catch (const db::Error &error) {
            // Only a parse error means that the server does not know the statement. A missing
            // privilege goes on to the outer handler, which reads what needs none.
            if (error.code() != SyntaxError)
                throw;
            connections = session.rows("SHOW SLAVE STATUS");
        }
        return {connections.empty() ? ReplicaCheck::Primary : ReplicaCheck::Replica, {}, {}};
    } catch (const db::Error &error) {
        if (!error.refusedByServer())
            throw; // the connection failed
        return fromWhatAnyoneReads(session, error.serverMessage());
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

ReplicaLagGate::ReplicaLagGate(std::vector<Replica> replicas, long maxLagSeconds, std::string primaryServerId)
    : replicas_(std::move(replicas)), maxLagSeconds_(maxLagSeconds), primaryServerId_(std::move(primaryServerId))
{
}

// Defined here, where Session is a complete type, as destroying the unique_ptr in each Replica
// needs it.
ReplicaLagGate::~ReplicaLagGate() = default;

void ReplicaLagGate::abandonWaits()
{
    // Takes no lock: reasonToWait() holds the mutex while it waits for a replica's answer, so
    // locking here would block until the very wait this is to end was over.
    for (Replica &replica : replicas_)
        replica.session->abandon();
}

std::string ReplicaLagGate::reasonToWait(Session &)
{
    const std::lock_guard lock(mutex_);
    for (Replica &replica : replicas_) {
        try {
            if (std::string reason = reasonToWaitFor(replica); !reason.empty())
                return reason;
        } catch (const db::Error &error) {
            // Code 0 is taken for an error that reasonToWaitFor() raised itself, whose text has
            // the address already; the others get it put in front.
            if (error.code() == 0)
                throw; // names the replica
            // The connection lost, a server that stopped answering, a refusal.
            throw std::runtime_error("replica " + replica.address + ": " + error.what());
        }
    }
    return {};
}

std::string ReplicaLagGate::reasonToWaitFor(Replica &replica)
{
    const Session::Rows status = replica.session->namedRows("SHOW ALL SLAVES STATUS");
    // The first row holds the column names, so positions are looked up by name, and -1 stands for
    // a column that is not there. Only the first two are required: without a source each
    // connection counts, and without a channel it goes unnamed.
    int applying = -1, behind = -1, source = -1, channel = -1;
    const Session::Row names = status.empty() ? Session::Row() : status.front();
    for (std::size_t column = 0; column < names.size(); ++column) {
        const std::string &name = names[column];
        if (name == "Slave_SQL_Running")
            applying = int(column);
        else if (name == "Seconds_Behind_Master")
            behind = int(column);
        else if (name == "Master_Server_Id")
            source = int(column);
        else if (name == "Connection_name")
            channel = int(column);
    }
    if (applying < 0 || behind < 0)
        throw db::Error("replica " + replica.address + " does not answer SHOW ALL SLAVES STATUS as a MariaDB "
                        "replica");
    // Only the row of names came back. This is thrown, not returned as a reason, so it ends the
    // wait instead of prolonging it.
    if (status.size() == 1)
        throw db::Error("replica " + replica.address + " does not replicate");
    for (auto row = status.begin() + 1; row != status.end(); ++row) {
        const auto text = [&row](int column) { return row->at(std::size_t(column)); };
        // Only what this server's statements go through: a connection from
        // another primary is passed over (one that has never reached its
        // primary, 0, may be ours).
        const std::string from = source < 0 ? std::string() : text(source);
        // With primaryServerId_ "1", a connection from "2" is skipped, while "1", "0" and an empty
        // id are checked.
        if (!from.empty() && from != "0" && from != primaryServerId_)
            continue;
        const std::string name = channel < 0 ? std::string() : text(channel);
        const std::string who = "replica " + replica.address + (name.empty() ? "" : " (connection '" + name + "')");
        if (text(applying) != "Yes")
            return who + " has stopped applying (Slave_SQL_Running: " + text(applying) + ")";
        // NULL (read as "") while it cannot tell.
        const std::string seconds = text(behind);
        // With 10 s allowed, a lag of 10 passes and 11 holds the table back; an unknown lag holds
        // it back too.
        if (seconds.empty() || std::atol(seconds.c_str()) > maxLagSeconds_)
            return who + " is " + (seconds.empty() ? "an unknown time" : seconds + " s") + " behind (at most "
                   + std::to_string(maxLagSeconds_) + " s allowed)";
    }
    return {};
}
