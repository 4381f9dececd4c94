#pragma once

#include <string>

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
