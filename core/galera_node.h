#pragma once

#include "core/table_gate.h"

#include <optional>
#include <string>
#include <vector>

class Session;

// A server that is a node of a Galera cluster, as it says of itself. Sent
// plain, ANALYZE, OPTIMIZE and REPAIR run on every node at once in total
// order isolation, and no node takes a write until each ends (an OPTIMIZE of
// a large table stalls the whole cluster for as long as its rebuild takes):
// a run on a node keeps them local (RunStatements::keepLocal).
struct GaleraNode {
    std::string clusterStatus;                  // wsrep_cluster_status: "Primary"
    std::string localState;                     // wsrep_local_state_comment: "Synced"
    bool ready = false;                         // wsrep_ready
    int clusterSize = 0;                        // wsrep_cluster_size
    std::vector<std::string> incomingAddresses; // wsrep_incoming_addresses: each node's host:port
    std::string incomingAddress;                // wsrep_node_incoming_address: this node's
    std::string uuid;                           // wsrep_gcomm_uuid: which node this is, whatever its address
    std::string nodeAddress;                    // wsrep_node_address: this node's in the cluster's own traffic
    std::vector<std::string> clusterAddress;    // wsrep_cluster_address: the nodes it was told of, HOST:PORT each

    // Whether statements may be run on it: Synced, in a Primary component,
    // and ready.
    bool usable() const { return clusterStatus == "Primary" && localState == "Synced" && ready; }
    // "Donor/Desynced, Primary, not ready"
    std::string stateText() const;
};

// The nodes of `clusterAddress` (as given to the node given) that none of
// the `members` reached is (their wsrep_node_address): the nodes that left
// the cluster or never joined it. Galera's own port (4567) where none is
// written. None where a member does not know its own address (empty).
std::vector<std::string> nodesNotMembers(const std::vector<std::string> &clusterAddress,
                                         const std::vector<std::string> &members);

// The server's state as a Galera node; none where it is none (wsrep_on is
// OFF, or the server has no such variable, as MySQL).
std::optional<GaleraNode> galeraNode(Session &session);

// Holds a run's next table back while the cluster is in flow control: no
// node takes a write until the one that asked for the pause has caught up,
// and a statement of ours would only add to the work of the node it runs
// on. One status read per table at most (RunEngine asks a gate at most
// once a second while it lets tables by).
class FlowControlGate : public TableGate {
public:
    std::string reasonToWait(Session &session) override;
};
