#include "core/server_run.h"

#include "core/galera_node.h"
#include "core/lock_watcher.h"
#include "core/predicted_duration.h"
#include "core/repair_row_count.h"
#include "core/replica_check.h"
#include "core/run_result.h"
#include "core/session.h"
#include "core/walk_observer.h"
#include "history/run_history.h"

#include <algorithm>
#include <thread>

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

// The gate that waits for the replicas (--max-replica-lag): those named,
// or those the server lists.
std::unique_ptr<ReplicaLagGate> watchReplicas(const RunRequest &request, SessionOpener &opener, Session &session,
                                              WalkObserver &observer)
{
    std::vector<std::string> addresses = request.replicas;
    if (addresses.empty()) {
        int unnamed = 0;
        addresses = reportedReplicas(session, unnamed);
        if (unnamed > 0)
            observer.error(std::to_string(unnamed) + " replica" + (unnamed == 1 ? "" : "s")
                           + " of the server report no address (report_host), and cannot be watched; give "
                             "each with --replica");
        if (addresses.empty() && unnamed == 0)
            observer.note("--max-replica-lag: no replica reports to the server (SHOW SLAVE HOSTS)");
    }
    std::vector<ReplicaLagGate::Replica> replicas;
    for (const std::string &address : addresses) {
        // A replica that stops answering holds the run no longer than a
        // wait for one that lags.
        try {
            replicas.push_back({address, opener.openReplica(address, std::max(1, request.maxWait))});
        } catch (const std::exception &error) {
            throw std::runtime_error("cannot connect to replica " + address + ": " + error.what());
        }
    }
    if (!replicas.empty())
        observer.note("before each table, the run waits while a replica is more than "
                      + std::to_string(*request.maxReplicaLag) + " s behind or has stopped applying: "
                      + std::to_string(replicas.size()) + " replica" + (replicas.size() == 1 ? "" : "s")
                      + " watched");
    const Session::Rows id = session.rows("SELECT @@server_id");
    return std::make_unique<ReplicaLagGate>(std::move(replicas), *request.maxReplicaLag,
                                            id.empty() || id.front().empty() ? std::string() : id.front().front());
}

// --dry-run: each table of `plan` told with the statement it would get
// (every table's without --if-needed) or why not (`needs`: each table's),
// and counted.
void tellPlan(const RunRequest &request, const RunPlan &plan, const std::vector<Need> &needs,
              const StatementOptions &options, WalkObserver &observer, RunResult &result)
{
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const SelectedTable &table = plan.tables[i];
        const bool sent = !request.ifNeeded || needs[i].needed;
        // Without --if-needed each table gets its statement, whatever the
        // rules say of it.
        Need told = needs[i];
        if (sent) {
            result.addPlanned();
            told.needed = true;
            told.notNeeded.clear();
        } else {
            result.addNotNeeded(told.notNeeded);
        }
        observer.planned(table.database, table.name,
                         sent ? statementFor(*request.command, options, table.name, table.view) : std::string(), told);
    }
}

// The hot tables' watcher, where one more session sees who queues; none
// (no statement then waits for a lock) where it cannot.
std::unique_ptr<LockWatcher> watchLocks(const RunRequest &request, SessionOpener &opener)
{
    std::unique_ptr<Session> session;
    try {
        session = opener.openWatcher();
    } catch (const std::exception &) {
        return nullptr;
    }
    if (!session || !seesEverySession(*session))
        return nullptr;
    return std::make_unique<LockWatcher>(std::move(session), request.maxQueue);
}

// The history's predictions for the plan's tables (predictDurations()),
// each of the statement `options` make; none without a history.
Predictions predictPlan(const RunPlan &plan, const MaintenanceCommand &command, const StatementOptions &options,
                        RunHistory *history, const TablesKnown &known,
                        const std::function<void(const HistoryError &)> &failed)
{
    if (!history)
        return {};
    ServerDurations past;
    try {
        past = history->durations(known.server.name, known.server.formerName);
    } catch (const HistoryError &error) {
        failed(error);
        return {};
    }
    return predictDurations(
        plan, [&](const SelectedTable &table) { return statementFor(command, options, table.name, table.view); },
        past, known.facts);
}

// --max-lock: the plan's MyISAM and Aria tables whose statement is predicted
// to hold them longer are left out, each told as not done ("too_long"); a
// table --if-needed found not needed is no such table. `needs` (empty
// without them) is kept in step with the plan.
void keepShortLocks(const RunRequest &request, RunPlan &plan, std::vector<Need> &needs, const Predictions &predicted,
                    const TableFactsMap &facts, WalkObserver &observer, RunResult &result)
{
    std::vector<bool> keep;
    for (std::size_t i = 0; i < plan.tables.size(); ++i) {
        const SelectedTable &table = plan.tables[i];
        const auto seconds = predicted.find({table.database, table.name});
        const auto tableFacts = facts.find({table.database, table.name});
        const bool sent = !request.ifNeeded || needs.empty() || needs[i].needed;
        const bool tooLong = sent && seconds != predicted.end() && seconds->second > *request.maxLock
                             && tableFacts != facts.end() && locksForWholeRun(tableFacts->second.engine);
        keep.push_back(!tooLong);
        if (!tooLong)
            continue;
        const std::string why = "not started: " + tableFacts->second.engine
                                + " holds the table against every writer for the whole statement, "
                                + "predicted " + spanText(seconds->second) + ", longer than --max-lock ("
                                + spanText(*request.maxLock) + ")";
        observer.error(table.database + "." + table.name + ": " + why);
        observer.notDone({.database = table.database, .table = table.name, .verdict = "too_long", .error = why,
                          .predictedSeconds = seconds->second});
        result.tooLong(table.database, table.name);
    }
    if (!needs.empty()) {
        std::size_t i = 0;
        std::erase_if(needs, [&](const Need &) { return !keep[i++]; });
    }
    keepTables(plan, keep);
}

} // namespace

std::unique_ptr<Session> SessionOpener::openWatcher()
{
    return nullptr;
}

void RunStop::stop()
{
    stopped_ = true;
    ++stopping_;
    if (RunEngine *engine = engine_.load())
        engine->stop();
    if (ReplicaLagGate *gate = lagGate_.load())
        gate->abandonWaits();
    --stopping_;
}

RunStop::Running::Running(RunStop &stop, RunEngine &engine, ReplicaLagGate *gate) : stop_(stop)
{
    stop_.engine_ = &engine;
    stop_.lagGate_ = gate;
    if (stop_.stopped_)
        engine.stop(); // before the run was there to be stopped
}

RunStop::Running::~Running()
{
    stop_.engine_ = nullptr;
    stop_.lagGate_ = nullptr;
    // A stop on another thread that found them finishes before they go. (A
    // signal handler on this thread has finished before this goes on.)
    while (stop_.stopping_ > 0)
        std::this_thread::yield();
}

ServerRunEnd runServer(const RunRequest &request, const RunTarget &target, WalkObserver &observer,
                       RunResult &result, RunStop &stop)
{
    ServerRunEnd end;
    if (target.sessions.empty())
        return end; // stopped before the first
    RunHistory *history = request.history;
    const auto historyFailed = [&history, &target](const HistoryError &error) {
        history = nullptr;
        target.historyFailed(error);
    };
    if (history && request.pruneHistory && !request.dryRun) {
        try {
            history->prune(secondsSinceEpoch());
        } catch (const HistoryError &error) {
            historyFailed(error);
        }
    }
    Session &first = *target.sessions.front();
    const MaintenanceCommand &command = *request.command;
    // A limit on a variable the server lacks is found before anything is done.
    ServerLoadGate load(request.maxLoad, request.criticalLoad);
    load.begin(first, target.sessions);
    RunPlan planned = request.listing == RunRequest::Listing::Scope
                          ? planRun(first, request.plannedScope())
                          : planCurrentDatabase(first, request.database, request.picked);
    if (request.countSilentRepairs && (&command == &MaintenanceCommand::Repair || request.autoRepair))
        markSilentRepairs(first, planned,
                          rebuildsIndex(&command == &MaintenanceCommand::Repair ? request.options
                                                                                 : request.repairOptions));
    for (const PlanNote &note : planned.notes) {
        observer.error(noteText(note));
        if (note.kind == PlanNote::NotListed) {
            result.addNotDone();
            observer.notDone({.database = note.database, .verdict = "error", .error = note.message});
        }
    }
    if (stop.stopped()) {
        end.stopped = true;
        return end;
    }

    // What the history and the rules judge by: the tables' facts, and what
    // was done to them before.
    // The facts only where the rules ask for them: on a database larger
    // than the server's table cache, they cost as much as a CHECK of
    // every table.
    const bool judged = request.ifNeeded || request.dryRun;
    // The predictions scale the past durations by the tables' sizes, and
    // --max-lock needs their engines.
    const bool predicting = history && (request.timeLimit || request.maxLock);
    // The history's rows only where they are gone by: a grown file's are
    // a good part of a short run's time.
    const PastRows past = judged                   ? PastRows::Every
                          : request.orderByHistory ? PastRows::OfCommand
                                                   : PastRows::None;
    TablesKnown known;
    if (history || judged)
        known = recallTables(first, judged || predicting ? planned : RunPlan{}, history,
                             judged && (&command == &MaintenanceCommand::Optimize || &command == &MaintenanceCommand::Analyze),
                             historyFailed, request.rules.freeBytes, target.server ? &*target.server : nullptr, past,
                             &command);
    if (request.orderByHistory)
        orderByLastDone(planned, command, known.past);
    end.server = known.server;
    std::vector<std::pair<std::string, std::string>> covered;
    for (const SelectedTable &table : planned.tables)
        covered.emplace_back(table.database, table.name);

    RunStatements statements = request.statements(target.deadline);
    const ServerRole role = target.role ? *target.role : serverRole(first, request.asksReplica());
    const Placement placement = request.placement(role, target.node);
    if (placement.keepLocal)
        statements.keepLocal();
    // A node of a walk over a cluster was told of by the walk.
    if (!target.node)
        if (const std::string text = placementNote(role, placement); !text.empty())
            observer.note(text);
    // Predicted with the statements as sent, as the history keeps them.
    const Predictions predicted = predicting ? predictPlan(planned, command, statements.options, history, known,
                                                           historyFailed)
                                             : Predictions{};
    if (target.deadline)
        statements.predicted = predicted;
    std::vector<Need> needs;
    if (judged)
        needs = needsOf(planned, command, known.facts, known.past, request.rules, known.server.now());
    if (request.maxLock)
        keepShortLocks(request, planned, needs, predicted, known.facts, observer, result);
    if (judged) {
        // A dry run ends here, with the statements as they would be sent,
        // before any replica is watched.
        if (request.dryRun) {
            tellPlan(request, planned, needs, statements.options, observer, result);
            return end;
        }
        for (const std::string &why : keepNeeded(planned, needs))
            result.addNotNeeded(why);
    }
    FlowControlGate flowControl;
    std::unique_ptr<ReplicaLagGate> replicaLag;
    if (placement.replicaLag && target.opener)
        replicaLag = watchReplicas(request, *target.opener, first, observer);
    if (placement.flowControl)
        statements.gates.push_back(&flowControl);
    if (replicaLag)
        statements.gates.push_back(replicaLag.get());
    if (load.limits())
        statements.gates.push_back(&load);
    std::unique_ptr<LockWatcher> watcher; // made by the run's first busy table
    if (statements.busyTimeout && target.opener)
        statements.watcher = [&] {
            watcher = watchLocks(request, *target.opener);
            return watcher.get();
        };

    end.covered = std::move(covered);
    observer.announceDatabases(planned.databases.size() > 1 || request.scope.allDatabases);
    std::optional<HistoryRecorder> recorder;
    if (history)
        recorder.emplace(*history, known.server, target.runStart, known.facts, observer, historyFailed);
    // The sessions of a run over the current database are there already.
    RunEngine run(target.sessions, std::move(planned), std::move(statements),
                  recorder ? static_cast<RunObserver &>(*recorder) : observer, result,
                  request.listing == RunRequest::Listing::CurrentDatabase ? request.database : std::string());
    const RunStop::Running running(stop, run, replicaLag.get());
    if (run.workers() < target.sessions.size() && run.workers() > 0)
        observer.error("only " + std::to_string(run.workers()) + " of " + std::to_string(target.sessions.size())
                       + " connections could be given a thread (a process or memory limit); the run goes on "
                         "with those");
    end.failure = run.wait();
    if (recorder)
        recorder->flush(); // a failure said once, before the history is read again
    // The tables not begun where the run ended early (the deadline, a stop,
    // a wait, a failure), and those whose answer a stopping run gave up.
    result.addLeft(run.timeUp() || stop.stopped() || end.failure ? run.left() : run.unfit().size());
    for (const auto &[table, seconds] : run.unfit())
        observer.left({.database = table.database, .table = table.name, .verdict = "left",
                       .error = "would not fit (predicted " + spanText(seconds) + ")", .predictedSeconds = seconds});
    for (const SelectedTable &table : run.unanswered()) {
        result.addLeft(1);
        observer.left({.database = table.database, .table = table.name, .verdict = "left",
                       .error = "its answer was not waited for as the run stopped (the server may still finish "
                                "the statement)"});
    }
    end.stopped = run.stopped();
    return end;
}
