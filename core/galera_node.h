#pragma once

#include "core/table_gate.h"

#include <optional>
#include <string>
#include <vector>

class Session;
struct RunStatements;

// A server that is a node of a Galera cluster, as it says of itself.
struct GaleraNode {
    std::string clusterStatus;                  // wsrep_cluster_status: "Primary"
    std::string localState;                     // wsrep_local_state_comment: "Synced"
    bool ready = false;                         // wsrep_ready
    int clusterSize = 0;                        // wsrep_cluster_size
    std::vector<std::string> incomingAddresses; // wsrep_incoming_addresses: each node's host:port
    std::string incomingAddress;                // wsrep_node_incoming_address: this node's

    // Whether statements may be run on it: Synced, in a Primary component,
    // and ready.
    bool usable() const { return clusterStatus == "Primary" && localState == "Synced" && ready; }
    // "Donor/Desynced, Primary, not ready"
    std::string stateText() const;
};

// The server's state as a Galera node; none where it is none (wsrep_on is
// OFF, or the server has no such variable, as MySQL).
std::optional<GaleraNode> galeraNode(Session &session);

// Keeps a run's replicated statements (ANALYZE, OPTIMIZE, REPAIR) to the
// node it talks to: sent plain, a Galera node runs each in total order
// isolation on every node at once, and no node takes a write until it ends
// (an OPTIMIZE of a large table stalls the whole cluster for as long as it
// takes to rebuild it). CHECK is never replicated.
void keepToTheNode(RunStatements &statements);

// Holds a run's next table back while the cluster is in flow control: no
// node takes a write until the one that asked for the pause has caught up,
// and a statement of ours would only add to the work of the node it runs
// on. One status read per table.
class FlowControlGate : public TableGate {
public:
    std::string reasonToWait(Session &session) override;
};
