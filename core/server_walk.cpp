#include "core/server_walk.h"

#include "core/galera_node.h"
#include "core/history_recorder.h"
#include "core/lock_watcher.h"
#include "core/placement.h"
#include "core/repair_row_count.h"
#include "core/replica_check.h"
#include "core/session.h"
#include "core/walk_observer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace {

// What the user is told of something the plan left out or could not list.
std::string noteText(const PlanNote &note)
{
    switch (note.kind) {
    case PlanNote::ServersOwnViews:
        return note.database + " is left out: it holds the server's views of itself, which take no maintenance "
                               "statement";
    case PlanNote::SkippedNothing:
        return "--skip-database=" + note.database + " matched no database of the run";
    case PlanNote::NotListed:
        return note.database + ": " + note.message;
    case PlanNote::LogTableNamed:
        return note.database + "." + note.table + " is left out: a statement on the server's log table would "
                                                  "stall or break the logging";
    case PlanNote::IgnoredNothing:
        return "--ignore-table=" + note.database + "." + note.table + " matched no table of the run";
    }
    return {};
}

// What the user is told of where the statements take effect; "" where as
// sent.
std::string placementNote(const ServerRole &role, const Placement &placement)
{
    using Scope = Placement::Scope;
    const std::string node = role.galera ? "the server is a node of a Galera cluster of "
                                               + std::to_string(role.galera->clusterSize) + " nodes"
                                         : std::string();
    const std::string kept = "ANALYZE, OPTIMIZE and REPAIR are sent NO_WRITE_TO_BINLOG, so that its binary log "
                             "gets no transaction of its own (one that stops replication once the replica is "
                             "promoted or pointed at another primary)";
    switch (placement.scope) {
    case Scope::Server:
        return {};
    case Scope::CheckOnNode:
        return node + " (CHECK is never replicated: it runs on this node only)";
    case Scope::ClusterWide:
        return node + "; --cluster-wide: ANALYZE, OPTIMIZE and REPAIR run on every node at once, and the cluster "
                      "takes no write until each one ends";
    case Scope::KeptToNode:
        return node + ": ANALYZE, OPTIMIZE and REPAIR are kept to this node (NO_WRITE_TO_BINLOG), so that the "
                      "cluster goes on taking writes";
    case Scope::KeptOutOfReplicaLog:
        break;
    }
    const ReplicaCheck &check = *role.replica;
    if (check.answer == ReplicaCheck::Replica)
        return "the server is a replica" + (check.sign.empty() ? "" : " (" + check.sign + ")") + ": " + kept;
    return "cannot tell whether the server is a replica (" + check.refusal + ")"
           + (check.sign.empty() ? "" : ", and it may be one (" + check.sign + ")") + ": " + kept
           + "; to have them replicated from a primary, grant the account SLAVE MONITOR so that it can ask (SHOW "
             "ALL SLAVES STATUS)";
}

// The run in progress and its gate, as those a stop reaches, while they are.
template <typename T>
class Current {
public:
    Current(std::atomic<T *> &current, T *value) : current_(current) { current_ = value; }
    ~Current() { current_ = nullptr; }
    Current(const Current &) = delete;
    Current &operator=(const Current &) = delete;

private:
    std::atomic<T *> &current_;
};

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
        past = history.lastDone(server.name, now, server.formerName);
    } catch (const HistoryError &) {
        return std::nullopt; // said where it failed first
    }
    double oldest = 0;
    for (const auto &table : tables) {
        const auto found = past.find(table);
        if (found == past.end())
            return std::numeric_limits<double>::infinity();
        const auto check = found->second.find(MaintenanceCommand::Check.name);
        if (check == found->second.end() || !check->second.lastOk)
            return std::numeric_limits<double>::infinity();
        oldest = std::max(oldest, now - *check->second.lastOk);
    }
    return oldest;
}

} // namespace

ServerWalk::ServerWalk(WalkRequest request, SessionOpener &opener, WalkObserver &observer)
    : request_(std::move(request)), opener_(opener), observer_(observer)
{
}

ServerWalk::~ServerWalk() = default;

void ServerWalk::stop()
{
    stopped_ = true;
    if (RunEngine *engine = engine_.load())
        engine->stop();
    if (ReplicaLagGate *gate = lagGate_.load())
        gate->abandonWaits();
}

void ServerWalk::interrupt()
{
    interrupted_ = true;
    stop();
}

std::string ServerWalk::run()
{
    try {
        return request_.servers.empty() ? runServer({}) : runServers();
    } catch (...) {
        opener_.close();
        throw;
    }
}

std::string ServerWalk::runServer(const std::string &address)
{
    using namespace std::chrono;
    Target &target = targets_.emplace_back();
    target.address = address;
    target.startTime = secondsSinceEpoch();
    const auto started = steady_clock::now();
    if (!address.empty())
        observer_.serverStarted(address);
    std::string failure;
    try {
        sessions_ = opener_.open(address, request_.parallel);
    } catch (const std::exception &error) {
        failure = interrupted_ ? "interrupted" : error.what();
        if (!interrupted_)
            notDone({.verdict = "failed", .error = failure});
    }
    try {
        if (failure.empty())
            failure = request_.cluster ? runCluster(address) : runTables({});
    } catch (const LoadLimitError &error) {
        // Wrong for every server alike: the walk goes no further.
        failure = error.what();
        target.usage = true;
        stopped_ = true;
    } catch (const std::exception &error) {
        failure = interrupted_ ? "interrupted" : error.what();
    }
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
        if (stopped_)
            break;
        const std::string failure = runServer(address);
        if (interrupted_)
            return "interrupted";
        // The next server is done all the same.
        if (!failure.empty()) {
            observer_.error(address + ": " + failure);
            ++failed;
        }
    }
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
        if (stopped_)
            break;
        const bool isGiven = knowsItself && &address == &nodes.back();
        std::optional<GaleraNode> state;
        try {
            // Connected there already where it is the only one.
            if (!(isGiven && nodes.size() == 1))
                sessions_ = opener_.open(isGiven ? given : address, request_.parallel);
            if (sessions_.empty())
                break; // stopped
            state = galeraNode(*sessions_.front());
        } catch (const std::exception &error) {
            if (interrupted_)
                break;
            observer_.error(address + ": " + error.what());
            notDone({.node = address, .verdict = "failed", .error = error.what()});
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
            memberAddresses.push_back(state->nodeAddress);
        }
        if (!state || !state->usable()) {
            const std::string why = "the node is " + (state ? state->stateText() : "no Galera node")
                                    + ", not Synced in a Primary component";
            observer_.error(address + ": skipped: " + why);
            notDone({.node = address, .verdict = "skipped", .error = why});
            result().addNodeSkipped();
            continue;
        }
        observer_.nodeStarted(address);
        result().startNode(address);
        if (std::string failure = runTables(state); !failure.empty()) {
            if (interrupted_)
                return failure;
            // The others are done all the same.
            observer_.error(address + ": " + failure);
            notDone({.node = address, .verdict = "failed", .error = failure});
            ++failed;
        }
    }
    if (stopped_)
        return {};
    // Nodes the walk could not reach by the addresses the cluster gives.
    if (const std::size_t known = reached.size() + unreachable; known < std::size_t(node->clusterSize)) {
        const std::size_t missing = std::size_t(node->clusterSize) - known;
        observer_.error(std::to_string(missing) + " of the cluster's " + std::to_string(node->clusterSize)
                        + " nodes could not be reached: the addresses the nodes give (wsrep_node_incoming_address) "
                          "repeat one another or are missing");
        for (std::size_t i = 0; i < missing; ++i)
            result().addNodeSkipped();
    }
    for (const std::string &address : nodesNotMembers(node->clusterAddress, memberAddresses)) {
        const std::string why = "not a member of the cluster (it left it, or never joined)";
        observer_.error(address + " (in wsrep_cluster_address): skipped: " + why);
        notDone({.node = address, .verdict = "skipped", .error = why});
        result().addNodeSkipped();
    }
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of the cluster's " + std::to_string(nodes.size()) + " nodes failed";
}

std::string ServerWalk::runTables(const std::optional<GaleraNode> &node)
{
    if (sessions_.empty())
        return {}; // stopped before the first
    Session &first = *sessions_.front();
    const MaintenanceCommand &command = *request_.statements.command;
    // A limit on a variable the server lacks is found before anything is done.
    ServerLoadGate load(request_.maxLoad, request_.criticalLoad);
    load.begin(first, sessions_);
    RunPlan planned = planRun(first, request_.scope);
    if (&command == &MaintenanceCommand::Repair || request_.statements.autoRepair)
        markSilentRepairs(first, planned,
                          rebuildsIndex(&command == &MaintenanceCommand::Repair ? request_.statements.options
                                                                                 : request_.statements.repairOptions));
    for (const PlanNote &note : planned.notes) {
        observer_.error(noteText(note));
        if (note.kind == PlanNote::NotListed)
            notDone({.database = note.database, .verdict = "error", .error = note.message});
    }
    if (stopped_)
        return {};

    // What the history and the rules judge by: the tables' facts, and what
    // was done to them before.
    // The facts only where the rules ask for them: on a database larger
    // than the server's table cache, they cost as much as a CHECK of
    // every table.
    const bool judged = request_.ifNeeded || request_.dryRun;
    TablesKnown known;
    if (request_.history || judged)
        known = recallTables(first, judged ? planned : RunPlan{}, request_.history,
                             judged && (&command == &MaintenanceCommand::Optimize || &command == &MaintenanceCommand::Analyze),
                             [this](const HistoryError &error) { historyFailed(error); }, request_.rules.freeBytes);
    orderByLastDone(planned, command, known.past);
    std::vector<std::pair<std::string, std::string>> covered; // for oldestCheckAge, --if-needed's left out too
    for (const SelectedTable &table : planned.tables)
        covered.emplace_back(table.database, table.name);

    RunStatements statements = request_.statements;
    // A node of a --cluster run was asked before.
    const ServerRole role =
        node ? ServerRole{node, {}}
             : serverRole(first, (command.replicated || statements.autoRepair) && !request_.noWriteToBinlog);
    const Placement placement =
        placeStatements(role, {&command, statements.autoRepair, request_.clusterWide, request_.noWriteToBinlog,
                               node.has_value(), request_.maxReplicaLag.has_value()});
    if (placement.keepLocal)
        statements.keepLocal();
    if (!node)
        if (const std::string text = placementNote(role, placement); !text.empty())
            observer_.note(text);
    if (request_.ifNeeded || request_.dryRun) {
        const std::vector<Need> needs = needsOf(planned, command, known.facts, known.past, request_.rules,
                                                known.server.now());
        // A dry run ends here, with the statements as they would be sent,
        // before any replica is watched.
        if (request_.dryRun) {
            tellPlan(planned, needs, statements.options);
            return {};
        }
        for (const std::string &why : keepNeeded(planned, needs))
            result().addSkipped(why);
    }
    FlowControlGate flowControl;
    std::unique_ptr<ReplicaLagGate> replicaLag;
    if (placement.replicaLag)
        replicaLag = watchReplicas(first);
    if (placement.flowControl)
        statements.gates.push_back(&flowControl);
    if (replicaLag)
        statements.gates.push_back(replicaLag.get());
    if (load.limits())
        statements.gates.push_back(&load);
    statements.maxWaitSeconds = request_.maxWait;
    std::unique_ptr<LockWatcher> watcher; // made by the run's first busy table
    if (statements.busyTimeout)
        statements.watcher = [this, &watcher] {
            watcher = watchLocks();
            return watcher.get();
        };

    observer_.announceDatabases(planned.databases.size() > 1 || request_.scope.allDatabases);
    std::optional<HistoryRecorder> recorder;
    if (request_.history)
        recorder.emplace(*request_.history, known.server, targets_.back().startTime, known.facts, observer_,
                         [this](const HistoryError &error) { historyFailed(error); });
    RunEngine run(sessions_, std::move(planned), std::move(statements),
                  recorder ? static_cast<RunObserver &>(*recorder) : observer_, result());
    const Current currentRun(engine_, &run);
    const Current currentGate(lagGate_, replicaLag.get());
    if (stopped_)
        run.stop(); // before the run was there to be stopped
    if (run.workers() < sessions_.size() && run.workers() > 0)
        observer_.error("only " + std::to_string(run.workers()) + " of " + std::to_string(sessions_.size())
                        + " connections could be given a thread (a process or memory limit); the run goes on "
                          "with those");
    const std::optional<RunEngine::Failure> failure = run.wait();
    if (recorder)
        recorder->flush(); // a failure said once, before the history is read again
    // The tables not begun where the deadline, a wait or a signal stopped
    // the run (not a failure: that names its table).
    if (run.timeUp() || interrupted_ || (failure && !failure->at))
        result().addLeft(run.left());
    if (request_.history)
        targets_.back().oldestCheckAge = oldestCheckAge(*request_.history, known.server, covered);
    if (!failure)
        return {};
    if (interrupted_)
        return "interrupted";
    if (!failure->at)
        return failure->message;
    const SelectedTable &table = *failure->at;
    if (!failure->refused)
        return table.database + "." + table.name + ": " + failure->message;
    notDone({.database = table.database, .table = table.name, .verdict = "error", .error = failure->message});
    return table.database + "." + table.name + ": " + failure->message
           + "; the run stopped at this table (--force goes on past a statement the server refuses)";
}

std::unique_ptr<Session> SessionOpener::openWatcher()
{
    return nullptr;
}

std::unique_ptr<LockWatcher> ServerWalk::watchLocks()
{
    std::unique_ptr<Session> session;
    try {
        session = opener_.openWatcher();
    } catch (const std::exception &) {
        return nullptr; // as without one: no statement waits for a lock
    }
    if (!session || !seesEverySession(*session))
        return nullptr;
    return std::make_unique<LockWatcher>(std::move(session), request_.maxQueue);
}

std::unique_ptr<ReplicaLagGate> ServerWalk::watchReplicas(Session &session)
{
    std::vector<std::string> addresses = request_.replicas;
    if (addresses.empty()) {
        int unnamed = 0;
        addresses = reportedReplicas(session, unnamed);
        if (unnamed > 0)
            observer_.error(std::to_string(unnamed) + " replica" + (unnamed == 1 ? "" : "s")
                            + " of the server report no address (report_host), and cannot be watched; give "
                              "each with --replica");
        if (addresses.empty() && unnamed == 0)
            observer_.note("--max-replica-lag: no replica reports to the server (SHOW SLAVE HOSTS)");
    }
    std::vector<ReplicaLagGate::Replica> replicas;
    for (const std::string &address : addresses) {
        // A replica that stops answering holds the run no longer than a
        // wait for one that lags.
        try {
            replicas.push_back({address, opener_.openReplica(address, std::max(1, request_.maxWait))});
        } catch (const std::exception &error) {
            throw std::runtime_error("cannot connect to replica " + address + ": " + error.what());
        }
    }
    if (!replicas.empty())
        observer_.note("before each table, the run waits while a replica is more than "
                       + std::to_string(*request_.maxReplicaLag) + " s behind or has stopped applying: "
                       + std::to_string(replicas.size()) + " replica" + (replicas.size() == 1 ? "" : "s")
                       + " watched");
    const Session::Rows id = session.rows("SELECT @@server_id");
    return std::make_unique<ReplicaLagGate>(std::move(replicas), *request_.maxReplicaLag,
                                            id.empty() || id.front().empty() ? std::string() : id.front().front());
}

void ServerWalk::tellPlan(const RunPlan &plan, const std::vector<Need> &needs, const StatementOptions &options)
{
    const MaintenanceCommand &command = *request_.statements.command;
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const SelectedTable &table = plan.tables[i];
        const bool sent = !request_.ifNeeded || needs[i].needed;
        // Without --if-needed each table gets its statement, whatever the
        // rules say of it.
        Need told = needs[i];
        if (sent) {
            result().addPlanned();
            told.needed = true;
            told.skipped.clear();
        } else {
            result().addSkipped(told.skipped);
        }
        observer_.planned(table.database, table.name,
                          sent ? statementFor(command, options, table.name, table.view) : std::string(), told);
    }
}

void ServerWalk::historyFailed(const HistoryError &error)
{
    observer_.error(historyFailureText(error));
    request_.history = nullptr;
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
