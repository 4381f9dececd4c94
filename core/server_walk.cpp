/*
 * Walks the servers of a request one after another and, in cluster mode, each node behind a
 * server, handing each to runServer() and turning its end into text, counts and an exit status. A
 * server gets one Target, appended before anything can fail; the nodes of its cluster share it, so
 * result() refers to the last Target throughout. Failures travel upwards as strings, where an
 * empty one means that nothing ended the part early. The sessions in use belong to the opener and
 * are replaced by its next open(), so a step must use those of the latest call. A stop is looked
 * at between servers and between nodes.
 */
#include "core/server_walk.h"

#include "core/galera_node.h"
#include "core/history_recorder.h"
#include "core/walk_observer.h"
#include "history/run_history.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace {

// How long ago the one of `tables` checked OK the longest ago was;
// infinity where one never was, none where the history cannot say.
std::optional<double> oldestCheckAge(RunHistory &history, const ServerIdentity &server,
                                     const std::vector<std::pair<std::string, std::string>> &tables)
{
    // By the server's clock, as the history's times; a success dated in
    // the future is none.
    const double now = server.now();
    ServerHistory past;
    try {
        past = history.lastDone(server.name, now, server.formerName, MaintenanceCommand::Check.name);
    } catch (const HistoryError &) {
        return std::nullopt; // said where it failed first
    }
    // An empty list of tables leaves this at 0, which differs from both infinity (a table without
    // a good check) and none (history unreadable).
    double oldest = 0;
    for (const auto &table : tables) {
        const auto found = past.find(table);
        if (found == past.end())
            return std::numeric_limits<double>::infinity();
        const auto check = found->second.find(MaintenanceCommand::Check.name);
        // A table may have check entries and yet no successful one; it counts as never checked,
        // like a table the history does not hold.
        if (check == found->second.end() || !check->second.lastOk)
            return std::numeric_limits<double>::infinity();
        // With now at 1000 and last good checks at 400 and 900, the ages are 600 and 100, and 600
        // is kept.
        oldest = std::max(oldest, now - *check->second.lastOk);
    }
    return oldest;
}

} // namespace

// The time limit starts to run here, at construction, not in run(). The deadline is computed from
// request_, which is declared before deadline_ and so already filled; the parameter has been moved
// from by then.
ServerWalk::ServerWalk(WalkRequest request, SessionOpener &opener, WalkObserver &observer)
    : request_(std::move(request)), opener_(opener), observer_(observer),
      deadline_(request_.run.deadlineFrom(std::chrono::steady_clock::now()))
{
}

ServerWalk::~ServerWalk() = default;

void ServerWalk::stop()
{
    stop_.stop();
}

void ServerWalk::interrupt()
{
    // Set before the stop, so that the walk, once it sees its work cut short, already finds the
    // flag and does not report an ordinary failure.
    interrupted_ = true;
    stop();
}

std::string ServerWalk::run()
{
    try {
        return request_.servers.empty() ? runTarget({}) : runServers();
    } catch (...) {
        // runTarget() closes the opener itself on its usual way out; this covers an exception that
        // gets past its handlers, such as one thrown by the observer.
        opener_.close();
        throw;
    }
}

std::string ServerWalk::runTarget(const std::string &address)
{
    using namespace std::chrono;
    // Appended before connecting, because notDone() counts a failed connection in the last
    // target's result.
    Target &target = targets_.emplace_back();
    target.address = address;
    target.startTime = secondsSinceEpoch();
    // The duration is taken from the steady clock, so that setting the machine's clock during a
    // run cannot distort it; startTime needs the wall clock to be comparable with dates.
    const auto started = steady_clock::now();
    if (!address.empty())
        observer_.serverStarted(address);
    std::string failure;
    try {
        sessions_ = opener_.open(address, request_.run.parallel);
    } catch (const std::exception &error) {
        // An interrupt can itself make the opening fail. The error's own text is then dropped, and
        // the server is not listed as failed.
        failure = interrupted_ ? "interrupted" : error.what();
        if (!interrupted_)
            notDone({.verdict = "failed", .error = failure});
    }
    try {
        if (failure.empty())
            failure = request_.cluster ? runCluster(address) : runSessions({});
    } catch (const LoadLimitError &error) {
        // Wrong for every server alike: the walk goes no further.
        failure = error.what();
        // exitStatus() reads this mark before it weighs the other results.
        target.usage = true;
        stop_.stop();
    } catch (const std::exception &error) {
        failure = interrupted_ ? "interrupted" : error.what();
    }
    // The pointers are dropped before close() ends the sessions they point to.
    sessions_.clear();
    opener_.close();
    target.seconds = duration<double>(steady_clock::now() - started).count();
    target.failed = !failure.empty();
    return failure;
}

std::string ServerWalk::runServers()
{
    std::size_t failed = 0;
    for (const std::string &address : request_.servers) {
        if (stop_.stopped())
            break;
        const std::string failure = runTarget(address);
        if (interrupted_)
            return "interrupted";
        // The next server is done all the same.
        if (!failure.empty()) {
            observer_.error(address + ": " + failure);
            ++failed;
        }
    }
    // Servers a stop left out are not failures, though the total still counts them: of three
    // servers, one failed and one never begun gives "1 of 3 servers failed".
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of " + std::to_string(request_.servers.size()) + " servers failed";
}

std::string ServerWalk::runCluster(const std::string &given)
{
    std::optional<GaleraNode> node;
    if (!sessions_.empty())
        node = galeraNode(*sessions_.front());
    if (!node)
        return interrupted_ ? std::string() : "--cluster: the server is not a node of a Galera cluster";
    // The others as the cluster lists them (each address once), then the
    // node given, reached as given. Where it does not know its own address
    // among them ("AUTO"), each as listed.
    const auto &listed = node->incomingAddresses;
    // Example: listed A, B, C, A with B as the node's own address gives the order A, C, B. If its
    // own address is not in the list, the result is A, B, C.
    const bool knowsItself = std::find(listed.begin(), listed.end(), node->incomingAddress) != listed.end();
    std::vector<std::string> nodes;
    for (const std::string &address : listed)
        if ((!knowsItself || address != node->incomingAddress)
            && std::find(nodes.begin(), nodes.end(), address) == nodes.end())
            nodes.push_back(address);
    if (knowsItself)
        nodes.push_back(node->incomingAddress);
    observer_.note("the server is a node of a Galera cluster of " + std::to_string(node->clusterSize)
                   + " nodes: each node in turn, the one given last; ANALYZE, OPTIMIZE and REPAIR "
                     "are kept to each node (NO_WRITE_TO_BINLOG)");
    std::map<std::string, std::string> reached; // each node's wsrep_gcomm_uuid: the address it was reached at
    std::vector<std::string> memberAddresses;   // their wsrep_node_address
    std::size_t unreachable = 0, failed = 0;    // failed: unreachable, or lost in the middle
    for (const std::string &address : nodes) {
        if (stop_.stopped())
            break;
        // Compares the element's place, not its text, so the list must not change during the loop.
        // The last entry is the node given only where it knows itself.
        const bool isGiven = knowsItself && &address == &nodes.back();
        std::optional<GaleraNode> state;
        try {
            // Connected there already where it is the only one.
            if (!(isGiven && nodes.size() == 1))
                sessions_ = opener_.open(isGiven ? given : address, request_.run.parallel);
            if (sessions_.empty())
                break; // stopped
            state = galeraNode(*sessions_.front());
        } catch (const std::exception &error) {
            if (interrupted_)
                break;
            observer_.error(address + ": " + error.what());
            notDone({.node = address, .verdict = "failed", .error = error.what()});
            // Counted apart from failed, since a node that was reached but lost during its run
            // must not count twice in the sum of known nodes below.
            ++unreachable;
            ++failed;
            continue;
        }
        if (state && !state->uuid.empty()) {
            // Two addresses of one node (a node's incoming address set to
            // another's): never done twice.
            const auto [first, fresh] = reached.emplace(state->uuid, address);
            if (!fresh) {
                observer_.error(address + ": skipped: the same node as " + first->second + " (wsrep_gcomm_uuid "
                                + state->uuid + ")");
                continue;
            }
            // Noted before the node's state is judged: a node that is not Synced has still been
            // reached and must not be reported as missing.
            memberAddresses.push_back(state->nodeAddress);
        }
        if (!state || !state->usable()) {
            const std::string why = "the node is " + (state ? state->stateText() : "no Galera node")
                                    + ", not Synced in a Primary component";
            observer_.error(address + ": skipped: " + why);
            // A skipped node is counted in the result but not in failed, so it does not by itself
            // make this method return an error text.
            notDone({.node = address, .verdict = "skipped", .error = why});
            result().addNodeNotDone();
            continue;
        }
        observer_.nodeStarted(address);
        result().startNode(address);
        if (std::string failure = runSessions(state); !failure.empty()) {
            if (interrupted_)
                return failure;
            // The others are done all the same.
            observer_.error(address + ": " + failure);
            notDone({.node = address, .verdict = "failed", .error = failure});
            ++failed;
        }
    }
    // After a stop, the nodes not yet visited would look like missing ones in the count below.
    if (stop_.stopped())
        return {};
    // Nodes the walk could not reach by the addresses the cluster gives.
    if (const std::size_t known = reached.size() + unreachable; known < std::size_t(node->clusterSize)) {
        // The condition above keeps this unsigned subtraction from wrapping. With a cluster size
        // of 5, three nodes reached and one unreachable, one is missing.
        const std::size_t missing = std::size_t(node->clusterSize) - known;
        observer_.error(std::to_string(missing) + " of the cluster's " + std::to_string(node->clusterSize)
                        + " nodes could not be reached: the addresses the nodes give (wsrep_node_incoming_address) "
                          "repeat one another or are missing");
        for (std::size_t i = 0; i < missing; ++i)
            result().addNodeNotDone();
    }
    for (const std::string &address : nodesNotMembers(node->clusterAddress, memberAddresses)) {
        const std::string why = "not a member of the cluster (it left it, or never joined)";
        observer_.error(address + " (in wsrep_cluster_address): skipped: " + why);
        notDone({.node = address, .verdict = "skipped", .error = why});
        result().addNodeNotDone();
    }
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of the cluster's " + std::to_string(nodes.size()) + " nodes failed";
}

std::string ServerWalk::runSessions(const std::optional<GaleraNode> &node)
{
    RunTarget target{sessions_};
    // A node of a --cluster run was asked before.
    if (node)
        target.role = ServerRole{node, {}};
    target.node = node.has_value();
    target.runStart = targets_.back().startTime;
    target.deadline = deadline_;
    target.opener = &opener_;
    target.historyFailed = [this](const HistoryError &error) { historyFailed(error); };
    // The request is passed by reference, so historyFailed(), called during the run, changes the
    // very request that is tested next; that is why the history is looked at again afterwards.
    const ServerRunEnd end = runServer(request_.run, target, observer_, result(), stop_);
    if (request_.checkAges && request_.run.history && end.covered)
        targets_.back().oldestCheckAge = oldestCheckAge(*request_.run.history, end.server, *end.covered);
    const std::optional<RunEngine::Failure> &failure = end.failure;
    if (!failure)
        return {};
    if (interrupted_)
        return "interrupted";
    // A failure without a table concerns the run as a whole, so there is no name to put before the
    // message.
    if (!failure->at)
        return failure->message;
    const SelectedTable &table = *failure->at;
    if (!failure->refused)
        return table.database + "." + table.name + ": " + failure->message;
    // Only a statement the server refused is listed here as a table not done; other failures at a
    // table, handled above, are just returned as text.
    notDone({.database = table.database, .table = table.name, .verdict = "error", .error = failure->message});
    return table.database + "." + table.name + ": " + failure->message
           + "; the run stopped at this table (--force goes on past a statement the server refuses)";
}

void ServerWalk::historyFailed(const HistoryError &error)
{
    observer_.error(historyFailureText(error));
    // The request serves the whole walk, so later nodes and servers run without a history too, and
    // the message is not repeated for them.
    request_.run.history = nullptr;
}

void ServerWalk::notDone(NotDone target)
{
    result().addNotDone();
    observer_.notDone(std::move(target));
}

Tally ServerWalk::tally() const
{
    Tally tally;
    for (const Target &target : targets_)
        tally += target.result.tally();
    return tally;
}

ExitStatus ServerWalk::exitStatus() const
{
    if (targets_.empty())
        return ExitRefused; // no server was begun: the settings failed
    // Ranks by severity rather than by the codes' numeric values: a target with table errors
    // followed by a refused one yields ExitRefused, and so does the reverse order. Any other
    // status ranks 0 and cannot replace ExitSuccess.
    const auto rank = [](int status) { return status == ExitRefused ? 2 : status == ExitTableErrors ? 1 : 0; };
    ExitStatus worst = ExitSuccess;
    for (const Target &target : targets_)
        if (target.usage)
            return ExitUsage;
    for (const Target &target : targets_)
        if (const ExitStatus status = target.result.exitStatus(false, false, target.failed); rank(status) > rank(worst))
            worst = status;
    return worst;
}
