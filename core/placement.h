#pragma once

#include "core/galera_node.h"
#include "core/maintenance_command.h"
#include "core/replica_check.h"

#include <optional>

class Session;

// What a server is, as far as where a run's statements take effect goes: a
// node of a Galera cluster, a replica, or a server of its own.
struct ServerRole {
    std::optional<GaleraNode> galera;
    std::optional<ReplicaCheck> replica; // asked where it is no Galera node, and where it matters
};

// Asks the server: whether it is a Galera node, and else, where
// `askReplica` (the run's statements would be replicated), whether it is a
// replica.
ServerRole serverRole(Session &session, bool askReplica);

// What a run asks for, as far as where its statements go.
struct PlacementAsked {
    const MaintenanceCommand *command = nullptr;
    bool autoRepair = false;      // its repairs are replicated too
    bool clusterWide = false;     // --cluster-wide: on a Galera node, sent to every node at once
    bool noWriteToBinlog = false; // --skip-write-binlog: never replicated
    bool nodeOfAWalk = false;     // --cluster: one node of the walk, whose statements are kept to it
    bool replicaLag = false;      // --max-replica-lag: wait for the replicas before each table
};

// Where the run's statements take effect on one server, and what waits
// before each table; the faces word it (the window's status area, the
// command line's notes).
struct Placement {
    enum class Scope {
        Server,             // as sent: a server of its own, a primary
        CheckOnNode,        // a Galera node; CHECK is never replicated
        KeptToNode,         // a Galera node; ANALYZE, OPTIMIZE and REPAIR NO_WRITE_TO_BINLOG
        ClusterWide,        // a Galera node; --cluster-wide: on every node at once
        KeptOutOfReplicaLog // a replica, or maybe one: NO_WRITE_TO_BINLOG
    };
    Scope scope = Scope::Server;
    bool keepLocal = false;      // ANALYZE, OPTIMIZE and REPAIR sent NO_WRITE_TO_BINLOG
    bool flowControl = false;    // before each table, wait while the cluster is in flow control
    bool replicaLag = false;     // before each table, wait for the replicas
};

Placement placeStatements(const ServerRole &role, const PlacementAsked &asked);
