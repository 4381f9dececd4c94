#pragma once

#include "support/sandbox_server.h"

#include <string>

// A primary and its replica, two private test servers with GTID replication
// as production has it: a binary log on both, the replica logging what it
// applies (log_slave_updates) in strict GTID order (gtid_strict_mode), and
// not read-only, so that a statement it logs of its own is an errant
// transaction.
class ReplicationPair {
public:
    // Starts both and the replication; throws std::runtime_error otherwise.
    void start();
    SandboxServer &primary() { return primary_; }
    SandboxServer &replica() { return replica_; }

    // Waits until the replica has applied all the primary has logged, and
    // returns how its replication stands: "" while it runs, else its error.
    std::string waitUntilCaughtUp();

private:
    SandboxServer primary_, replica_;
};
