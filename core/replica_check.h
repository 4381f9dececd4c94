#pragma once

#include "core/table_gate.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace db {
class Connection;
}
class Session;

// Whether the server replicates from another, as it says of itself.
struct ReplicaCheck {
    bool replica = false;     // it has a replication connection, running or not
    std::string unknownWhy;   // it would not say (a privilege missing): the server's message
};

// Asks the server (SHOW ALL SLAVES STATUS; on MySQL SHOW SLAVE STATUS). A
// replica writes a plain ANALYZE, OPTIMIZE or REPAIR to its own binary log
// unless it is read-only: with log_slave_updates and gtid_strict_mode that is
// a transaction of its own server id which stops replication once the
// replica is promoted or pointed at another primary.
ReplicaCheck replicaCheck(Session &session);

// The addresses (HOST:PORT) of the replicas that report to the server (SHOW
// SLAVE HOSTS); `unnamed` counts those that report no host (report_host
// unset), which cannot be reached from here.
std::vector<std::string> reportedReplicas(Session &session, int &unnamed);

// Holds a run's next table back while a replica of the server lags more than
// allowed or has stopped applying: the run's statements replicate, and an
// OPTIMIZE of a large table holds each replica's applier for as long as it
// takes on the primary. Asks each replica over a connection of its own.
class ReplicaLagGate : public TableGate {
public:
    struct Replica {
        std::string address; // HOST:PORT
        std::unique_ptr<db::Connection> connection;
    };
    ReplicaLagGate(std::vector<Replica> replicas, long maxLagSeconds);
    ~ReplicaLagGate() override;

    std::string reasonToWait(Session &session) override;

private:
    std::vector<Replica> replicas_;
    long maxLagSeconds_;
    std::mutex mutex_; // the connections, for the run's sessions that ask at once
};
