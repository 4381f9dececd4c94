#include "cli/unattended_run.h"

#include "cli/metrics_file.h"
#include "cli/open_connections.h"
#include "core/exit_status.h"
#include "core/galera_node.h"
#include "core/placement.h"
#include "core/replica_check.h"
#include "core/run_engine.h"
#include "core/run_plan.h"
#include "core/server_address.h"
#include "core/server_session.h"
#include "db/connection.h"
#include "db/db_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <unistd.h>

namespace {

std::atomic<int> interrupts{0};
std::atomic<RunEngine *> currentRun{nullptr};
// The replica lag gate of the run in progress, whose questions an interrupt
// gives up at once: they are no maintenance statement.
std::atomic<ReplicaLagGate *> currentLagGate{nullptr};
// The run's connections, for a second interrupt to give up their waits.
OpenConnections openConnections;

// The run in progress, as the one a signal or a failed write stops.
class CurrentRun {
public:
    CurrentRun(RunEngine &run, ReplicaLagGate *lagGate)
    {
        currentLagGate = lagGate;
        currentRun = &run;
    }
    ~CurrentRun()
    {
        currentRun = nullptr;
        currentLagGate = nullptr;
    }
    CurrentRun(const CurrentRun &) = delete;
    CurrentRun &operator=(const CurrentRun &) = delete;
};

void stopCurrentRun()
{
    if (RunEngine *run = currentRun.load())
        run->stop();
    if (ReplicaLagGate *gate = currentLagGate.load())
        gate->abandonWaits();
}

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

// `settings` for another server, node or replica: its HOST[:PORT] over TCP
// (without a port, the one given), the same user, password and TLS. An
// address a server listed (SHOW SLAVE HOSTS, wsrep) is checked here.
db::ConnectionSettings settingsAt(const std::string &text, db::ConnectionSettings settings)
{
    ServerAddress address;
    try {
        address = ServerAddress::parse(text);
    } catch (const std::invalid_argument &problem) {
        throw std::runtime_error("the address '" + text + "' is " + problem.what());
    }
    settings.host = address.host;
    if (address.port)
        settings.port = address.port;
    settings.protocol = db::ConnectionSettings::Protocol::Tcp;
    return settings;
}

} // namespace

UnattendedRun::UnattendedRun(const CommandLine &line, std::string password)
    : line_(line), password_(std::move(password)), lines_(isatty(STDERR_FILENO) && !line.quiet, stopCurrentRun)
{
    if (line.json)
        printer_ = std::make_unique<JsonPrinter>(lines_, *line.command, line.quiet);
    else
        printer_ = std::make_unique<TextPrinter>(lines_, *line.command, line.quiet);
}

UnattendedRun::~UnattendedRun()
{
    disconnect();
}

void UnattendedRun::disconnect()
{
    // Before connections_ go: a signal must find no connection that is gone.
    registered_.clear();
    connections_.clear();
}

void UnattendedRun::interrupt()
{
    const int earlier = interrupts.fetch_add(1);
    if (earlier == 0) {
        stopCurrentRun();
        return;
    }
    if (earlier == 1) {
        // The second: the waits for the statements in progress are given up
        // (the server finishes them on its own), and the run ends with its
        // summary.
        stopCurrentRun();
        openConnections.abandonAll();
        return;
    }
    // A third: at once, where even that does not end it.
    static const char erase[] = "\r\033[K";
    if (isatty(STDERR_FILENO))
        (void)!::write(STDERR_FILENO, erase, sizeof erase - 1);
    _exit(ExitInterrupted);
}

int UnattendedRun::exec()
{
    using namespace std::chrono;
    const auto started = steady_clock::now();
    std::string failure;
    try {
        db::ConnectionSettings settings = line_.connectionSettings();
        if (line_.askPassword)
            settings.password = password_;
        failure = line_.servers.empty() ? runServer({}, settings) : runServers(settings);
    } catch (const std::exception &error) {
        failure = interrupts ? "interrupted" : error.what();
    }
    if (!failure.empty())
        printer_->error(failure);

    Tally tally;
    for (const ServerRun &run : runs_)
        tally += run.result.tally();
    const RunSummary summary{tally, exitStatus(), failure, duration<double>(steady_clock::now() - started).count()};
    printer_->finished(summary);
    if (line_.metricsFile)
        writeMetrics();
    // The summary or the metrics may be what could not be written.
    return exitStatus();
}

std::string UnattendedRun::runServer(const std::string &address, const db::ConnectionSettings &settings)
{
    using namespace std::chrono;
    ServerRun &run = runs_.emplace_back();
    run.address = address;
    run.startTime = duration<double>(system_clock::now().time_since_epoch()).count();
    const auto started = steady_clock::now();
    if (!address.empty())
        printer_->serverStarted(address);
    std::string failure;
    try {
        settings_ = settings;
        connect(settings_);
    } catch (const std::exception &error) {
        failure = interrupts ? "interrupted" : error.what();
        if (!interrupts)
            notDone({.verdict = "failed", .error = failure});
    }
    try {
        if (failure.empty())
            failure = line_.cluster ? runCluster(settings_) : runTables({});
    } catch (const std::exception &error) {
        failure = interrupts ? "interrupted" : error.what();
    }
    disconnect();
    run.seconds = duration<double>(steady_clock::now() - started).count();
    run.failed = !failure.empty();
    return failure;
}

std::string UnattendedRun::runServers(const db::ConnectionSettings &settings)
{
    std::size_t failed = 0;
    for (const std::string &address : line_.servers) {
        if (interrupts || lines_.failed())
            break;
        const std::string failure = runServer(address, settingsAt(address, settings));
        if (interrupts)
            return "interrupted";
        // The next server is done all the same.
        if (!failure.empty()) {
            printer_->error(address + ": " + failure);
            ++failed;
        }
    }
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of " + std::to_string(line_.servers.size()) + " servers failed";
}

void UnattendedRun::connect(const db::ConnectionSettings &settings)
{
    disconnect();
    for (int i = 0; i < line_.parallel && !interrupts; ++i) {
        db::Connection &connection = *connections_.emplace_back(std::make_unique<db::Connection>());
        registered_.push_back(openConnections.add(connection));
        try {
            connection.connect(settings);
        } catch (const std::exception &error) {
            throw std::runtime_error(std::string("cannot connect: ") + error.what());
        }
        ServerSession(connection).execute(sessionSettings(line_.lockWaitTimeout));
    }
}

std::string UnattendedRun::runCluster(const db::ConnectionSettings &givenSettings)
{
    std::optional<GaleraNode> node;
    if (!connections_.empty()) {
        ServerSession session(*connections_.front());
        node = galeraNode(session);
    }
    if (!node)
        return interrupts ? std::string() : "--cluster: the server is not a node of a Galera cluster";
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
    printer_->note("the server is a node of a Galera cluster of " + std::to_string(node->clusterSize)
                   + " nodes: each node in turn, the one given last; ANALYZE, OPTIMIZE and REPAIR "
                   "are kept to each node (NO_WRITE_TO_BINLOG)");
    std::map<std::string, std::string> reached; // each node's wsrep_gcomm_uuid: the address it was reached at
    std::vector<std::string> memberAddresses;   // their wsrep_node_address
    std::size_t unreachable = 0, failed = 0; // failed: unreachable, or lost in the middle
    for (const std::string &address : nodes) {
        if (interrupts || lines_.failed())
            break;
        const bool given = knowsItself && &address == &nodes.back();
        std::optional<GaleraNode> state;
        try {
            // Connected there already where it is the only one.
            if (!(given && nodes.size() == 1))
                connect(given ? givenSettings : settingsAt(address, givenSettings));
            if (connections_.empty())
                break; // interrupted
            ServerSession session(*connections_.front());
            state = galeraNode(session);
        } catch (const std::exception &error) {
            if (interrupts)
                break;
            printer_->error(address + ": " + error.what());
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
                printer_->error(address + ": skipped: the same node as " + first->second + " (wsrep_gcomm_uuid "
                                + state->uuid + ")");
                continue;
            }
            memberAddresses.push_back(state->nodeAddress);
        }
        if (!state || !state->usable()) {
            const std::string why = "the node is " + (state ? state->stateText() : "no Galera node")
                                    + ", not Synced in a Primary component";
            printer_->error(address + ": skipped: " + why);
            notDone({.node = address, .verdict = "skipped", .error = why});
            result().addNodeSkipped();
            continue;
        }
        printer_->nodeStarted(address);
        result().startNode(address);
        if (std::string failure = runTables(state); !failure.empty()) {
            if (interrupts)
                return failure;
            // The others are done all the same.
            printer_->error(address + ": " + failure);
            notDone({.node = address, .verdict = "failed", .error = failure});
            ++failed;
        }
    }
    if (interrupts || lines_.failed())
        return {};
    // Nodes the walk could not reach by the addresses the cluster gives.
    if (const std::size_t known = reached.size() + unreachable; known < std::size_t(node->clusterSize)) {
        const std::size_t missing = std::size_t(node->clusterSize) - known;
        printer_->error(std::to_string(missing) + " of the cluster's " + std::to_string(node->clusterSize)
                        + " nodes could not be reached: the addresses the nodes give (wsrep_node_incoming_address) "
                          "repeat one another or are missing");
        for (std::size_t i = 0; i < missing; ++i)
            result().addNodeSkipped();
    }
    for (const std::string &address : nodesNotMembers(node->clusterAddress, memberAddresses)) {
        const std::string why = "not a member of the cluster (it left it, or never joined)";
        printer_->error(address + " (in wsrep_cluster_address): skipped: " + why);
        notDone({.node = address, .verdict = "skipped", .error = why});
        result().addNodeSkipped();
    }
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of the cluster's " + std::to_string(nodes.size()) + " nodes failed";
}

std::string UnattendedRun::runTables(const std::optional<GaleraNode> &node)
{
    if (connections_.empty())
        return {}; // interrupted before the first
    std::vector<ServerSession> sessions;
    for (const auto &connection : connections_)
        sessions.emplace_back(*connection);
    RunScope scope;
    scope.databases = line_.databases;
    scope.allDatabases = line_.allDatabases;
    scope.skippedDatabases = line_.skippedDatabases;
    scope.tables = line_.tables;
    // Views get CHECK VIEW and REPAIR VIEW: the only statements that check
    // and upgrade a view's definition.
    scope.tellViews = line_.command->viewStatement || line_.autoRepair;
    scope.force = line_.force;
    RunPlan plan = planRun(sessions.front(), scope);
    for (const PlanNote &note : plan.notes) {
        printer_->error(noteText(note));
        if (note.kind == PlanNote::NotListed)
            notDone({.database = note.database, .verdict = "error", .error = note.message});
    }
    if (interrupts || lines_.failed())
        return {};

    std::vector<Session *> workers;
    for (ServerSession &session : sessions)
        workers.push_back(&session);
    printer_->announceDatabases(plan.databases.size() > 1 || line_.allDatabases);
    const StatementOptions options = line_.statementOptions(*line_.command);
    // The one variant a view's check takes is FOR UPGRADE; REPAIR VIEW is
    // what upgrades it.
    const bool repairViews = line_.autoRepair && !options.viewVariant.empty();
    RunStatements statements{line_.command, options, line_.autoRepair, repairViews,
                             line_.statementOptions(MaintenanceCommand::Repair),
                             line_.statementOptions(MaintenanceCommand::Check, true)};
    statements.countRowsLost = true;
    // A node of a --cluster run was asked before.
    const ServerRole role =
        node ? ServerRole{node, {}}
             : serverRole(sessions.front(), (line_.command->replicated || line_.autoRepair) && !line_.noWriteToBinlog);
    const Placement placement =
        placeStatements(role, {line_.command, line_.autoRepair, line_.clusterWide, line_.noWriteToBinlog,
                               node.has_value(), line_.maxReplicaLag.has_value()});
    if (placement.keepLocal)
        statements.keepLocal();
    if (!node)
        if (const std::string note = placementNote(role, placement); !note.empty())
            printer_->note(note);
    FlowControlGate flowControl;
    std::unique_ptr<ReplicaLagGate> replicaLag;
    std::vector<OpenConnections::Entry> replicasRegistered; // going before the gate's connections do
    if (placement.replicaLag)
        replicaLag = watchReplicas(sessions.front(), replicasRegistered);
    statements.gate = placement.flowControl ? static_cast<TableGate *>(&flowControl) : replicaLag.get();
    statements.maxWaitSeconds = line_.maxWait;
    RunEngine run(workers, std::move(plan), std::move(statements), *printer_, result());
    const CurrentRun current(run, replicaLag.get());
    if (interrupts || lines_.failed())
        run.stop(); // before the run was there to be stopped
    if (run.workers() < workers.size() && run.workers() > 0)
        printer_->error("only " + std::to_string(run.workers()) + " of " + std::to_string(workers.size())
                        + " connections could be given a thread (a process or memory limit); the run goes on "
                          "with those");
    const std::optional<RunEngine::Failure> failure = run.wait();
    if (!failure)
        return {};
    if (interrupts)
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

std::unique_ptr<ReplicaLagGate> UnattendedRun::watchReplicas(Session &session,
                                                             std::vector<OpenConnections::Entry> &registered)
{
    std::vector<std::string> addresses = line_.replicas;
    if (addresses.empty()) {
        int unnamed = 0;
        addresses = reportedReplicas(session, unnamed);
        if (unnamed > 0)
            printer_->error(std::to_string(unnamed) + " replica" + (unnamed == 1 ? "" : "s")
                            + " of the server report no address (report_host), and cannot be watched; give "
                              "each with --replica");
        if (addresses.empty() && unnamed == 0)
            printer_->note("--max-replica-lag: no replica reports to the server (SHOW SLAVE HOSTS)");
    }
    std::vector<ReplicaLagGate::Replica> replicas;
    for (const std::string &address : addresses) {
        auto connection = std::make_unique<db::Connection>();
        // A replica that stops answering holds the run no longer than a
        // wait for one that lags.
        db::ConnectionSettings settings = settingsAt(address, settings_);
        settings.readTimeoutSeconds = unsigned(std::max(1, line_.maxWait));
        try {
            connection->connect(settings);
        } catch (const std::exception &error) {
            throw std::runtime_error("cannot connect to replica " + address + ": " + error.what());
        }
        registered.push_back(openConnections.add(*connection));
        replicas.push_back({address, std::make_unique<ServerSession>(std::move(connection))});
    }
    if (!replicas.empty())
        printer_->note("before each table, the run waits while a replica is more than "
                       + std::to_string(*line_.maxReplicaLag) + " s behind or has stopped applying: "
                       + std::to_string(replicas.size()) + " replica" + (replicas.size() == 1 ? "" : "s")
                       + " watched");
    const Session::Rows id = session.rows("SELECT @@server_id");
    return std::make_unique<ReplicaLagGate>(std::move(replicas), *line_.maxReplicaLag,
                                            id.empty() || id.front().empty() ? std::string() : id.front().front());
}

void UnattendedRun::notDone(NotDone target)
{
    result().addNotDone();
    printer_->notDone(std::move(target));
}

int UnattendedRun::exitStatus() const
{
    if (interrupts > 0)
        return ExitInterrupted;
    if (lines_.failed() || metricsFailed_)
        return ExitOutputFailed;
    if (runs_.empty())
        return ExitRefused; // no server was begun: the settings failed
    // The worst of the servers': a run that failed over one whose tables
    // answered an error.
    const auto rank = [](int status) { return status == ExitRefused ? 2 : status == ExitTableErrors ? 1 : 0; };
    int worst = ExitSuccess;
    for (const ServerRun &run : runs_)
        if (const int status = run.result.exitStatus(false, false, run.failed); rank(status) > rank(worst))
            worst = status;
    return worst;
}

void UnattendedRun::writeMetrics()
{
    RunMetrics metrics;
    metrics.operation = line_.command->name;
    for (const ServerRun &run : runs_)
        metrics.servers.push_back({run.address, run.result.exitStatus(interrupts > 0, lines_.failed(), run.failed),
                                   run.startTime, run.seconds, run.result.tally(), run.result.failedTables()});
    try {
        writeMetricsFile(*line_.metricsFile, metrics);
    } catch (const std::exception &error) {
        printer_->error(error.what());
        metricsFailed_ = true; // the run's result did not reach its reader
    }
}
