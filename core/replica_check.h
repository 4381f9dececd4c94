#pragma once

#include "core/table_gate.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Session;

// Whether the server replicates from another, and so whether a run keeps
// ANALYZE, OPTIMIZE and REPAIR out of its binary log.
struct ReplicaCheck {
    enum Answer {
        Primary,   // it has no replication connection
        Replica,   // it has one, running or not
        CannotTell // it would not say, and what it lets anyone read does not settle it
    };
    Answer answer = Primary;
    std::string refusal; // why it would not say (a privilege missing): the server's message
    std::string sign;    // what was read in its place that tells or hints at a replica ("Slaves_running 1")

    bool keepsOutOfBinaryLog() const { return answer != Primary; }
};

// Asks the server (SHOW ALL SLAVES STATUS; on MySQL SHOW SLAVE STATUS). A
// replica writes a plain ANALYZE, OPTIMIZE or REPAIR to its own binary log
// (read-only or not: read_only does not stop ANALYZE): with log_slave_updates
// and gtid_strict_mode that is a transaction of the replica's own server id
// which stops replication once the replica is promoted or pointed at another
// primary. Where the account may not ask, it reads what needs no privilege: a
// replication thread running (Slaves_running) is a replica; a server that
// has applied replicated transactions (gtid_slave_pos), received a primary's
// heartbeats or is read-only may be one, so it cannot tell; a server that
// writes no binary log (log_bin) or shows none of these is taken for a
// primary.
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
        std::unique_ptr<Session> session;
    };
    // `primaryServerId`: the server's @@server_id; only the replicas'
    // connections from it count.
    ReplicaLagGate(std::vector<Replica> replicas, long maxLagSeconds, std::string primaryServerId);
    ~ReplicaLagGate() override;

    std::string reasonToWait(Session &session) override;
    // Gives up the question in progress, which then fails the run's wait.
    // Safe in a signal handler.
    void abandonWaits();

private:
    std::string reasonToWaitFor(Replica &replica);

    std::vector<Replica> replicas_;
    long maxLagSeconds_;
    std::string primaryServerId_;
    std::mutex mutex_; // the connections, for the run's sessions that ask at once
};
