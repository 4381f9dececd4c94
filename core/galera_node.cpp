#include "core/galera_node.h"

#include "core/session.h"

#include <algorithm>
#include <cstdlib>
#include <map>

std::optional<GaleraNode> galeraNode(Session &session)
{
    std::map<std::string, std::string> status;
    for (const Session::Row &row :
         session.rows("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_node_incoming_address')"))
        if (row.size() >= 2)
            status[row[0]] = row[1];
    if (status["wsrep_on"] != "ON")
        return std::nullopt;
    for (const Session::Row &row : session.rows("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_cluster_status', "
                                                "'wsrep_local_state_comment', 'wsrep_ready', 'wsrep_cluster_size', "
                                                "'wsrep_incoming_addresses')"))
        if (row.size() >= 2)
            status[row[0]] = row[1];
    GaleraNode node;
    node.incomingAddress = status["wsrep_node_incoming_address"];
    node.clusterStatus = status["wsrep_cluster_status"];
    node.localState = status["wsrep_local_state_comment"];
    node.ready = status["wsrep_ready"] == "ON";
    node.clusterSize = std::atoi(status["wsrep_cluster_size"].c_str());
    const std::string &addresses = status["wsrep_incoming_addresses"];
    for (std::size_t at = 0; at < addresses.size();) {
        const std::size_t comma = std::min(addresses.find(',', at), addresses.size());
        if (comma > at)
            node.incomingAddresses.push_back(addresses.substr(at, comma - at));
        at = comma + 1;
    }
    return node;
}

std::string GaleraNode::stateText() const
{
    return localState + ", " + clusterStatus + (ready ? ", ready" : ", not ready");
}

std::string FlowControlGate::reasonToWait(Session &session)
{
    const Session::Rows rows = session.rows("SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_active'");
    const bool paused = !rows.empty() && rows.front().size() >= 2 && rows.front()[1] == "true";
    return paused ? "the Galera cluster is in flow control (a node is behind with its write sets)" : "";
}
