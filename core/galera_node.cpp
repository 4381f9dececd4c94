/*
 * Asks a server for its Galera variables and status through the session and turns the text answers
 * into a GaleraNode. Both queries in galeraNode fill one map by variable name, from which the
 * fields are then copied. Its address lists are split by commaList, and nodesNotMembers compares
 * such lists without asking any server. The flow control gate keeps no state and sends its query
 * on each call.
 */
#include "core/galera_node.h"

#include "core/session.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace {

std::vector<std::string> commaList(const std::string &text)
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further comma, npos becomes the text's size, so the last item is taken whole
        // and the loop ends. Empty items are skipped: "a,,b" gives "a" and "b".
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at)
            items.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

} // namespace

std::optional<GaleraNode> galeraNode(Session &session)
{
    std::map<std::string, std::string> status;
    for (const Session::Row &row :
         session.rows("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_node_incoming_address', "
                      "'wsrep_node_address', 'wsrep_cluster_address')"))
        if (row.size() >= 2)
            status[row[0]] = row[1];
    // A variable the server did not return reads as "" here, so a server without wsrep_on leaves
    // before the status query.
    if (status["wsrep_on"] != "ON")
        return std::nullopt;
    for (const Session::Row &row : session.rows("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_cluster_status', "
                                                "'wsrep_local_state_comment', 'wsrep_ready', 'wsrep_cluster_size', "
                                                "'wsrep_incoming_addresses', 'wsrep_gcomm_uuid')"))
        if (row.size() >= 2)
            status[row[0]] = row[1];
    GaleraNode node;
    node.incomingAddress = status["wsrep_node_incoming_address"];
    node.clusterStatus = status["wsrep_cluster_status"];
    node.localState = status["wsrep_local_state_comment"];
    node.ready = status["wsrep_ready"] == "ON";
    node.clusterSize = std::atoi(status["wsrep_cluster_size"].c_str());
    node.incomingAddresses = commaList(status["wsrep_incoming_addresses"]);
    node.uuid = status["wsrep_gcomm_uuid"];
    node.nodeAddress = status["wsrep_node_address"];
    // gcomm://HOST[:PORT],...[?OPTIONS]
    std::string cluster = status["wsrep_cluster_address"];
    if (cluster.rfind("gcomm://", 0) == 0)
        node.clusterAddress = commaList(cluster.substr(8, cluster.find('?') - 8));
    return node;
}

std::vector<std::string> nodesNotMembers(const std::vector<std::string> &clusterAddress,
                                         const std::vector<std::string> &members)
{
    const auto withPort = [](const std::string &address) {
        return address.find(':') == std::string::npos ? address + ":4567" : address;
    };
    std::set<std::string> known;
    for (const std::string &member : members) {
        // A member of unknown address might be any of the listed nodes, so none can be called
        // missing.
        if (member.empty() || member == "AUTO")
            return {};
        known.insert(withPort(member));
    }
    std::vector<std::string> missing;
    // Compared with the port filled in, but returned as written and in the order given.
    for (const std::string &address : clusterAddress)
        if (!known.count(withPort(address)) && std::find(missing.begin(), missing.end(), address) == missing.end())
            missing.push_back(address);
    return missing;
}

std::string GaleraNode::stateText() const
{
    return localState + ", " + clusterStatus + (ready ? ", ready" : ", not ready");
}

std::string FlowControlGate::reasonToWait(Session &session)
{
    const Session::Rows rows = session.rows("SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_active'");
    // No row counts as not paused.
    const bool paused = !rows.empty() && rows.front().size() >= 2 && rows.front()[1] == "true";
    return paused ? "the Galera cluster is in flow control (a node is behind with its write sets)" : "";
}
