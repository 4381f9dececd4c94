#pragma once

#include "core/answer_json.h"
#include "core/run_engine.h"
#include "core/run_plan.h"
#include "core/run_result.h"
#include "core/server_load.h"
#include "core/table_needs.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LockWatcher;
class ReplicaLagGate;
class RunHistory;
struct HistoryError;
class Session;
class WalkObserver;
struct GaleraNode;

// Opens a walk's sessions: real connections on the command line, fakes in
// the tests.
class SessionOpener {
public:
    virtual ~SessionOpener() = default;
    // `count` sessions to `address` (HOST[:PORT] over TCP; "": the server the
    // run's settings name), each with the session settings sent, in place of
    // those opened before; fewer where the walk was stopped meanwhile. They
    // last until the next open() or close(). Throws where it cannot connect
    // (std::exception, what() saying so: "cannot connect: ...").
    virtual std::vector<Session *> open(const std::string &address, int count) = 0;
    virtual void close() = 0;
    // A session to a replica the run waits for, whose waits for an answer
    // end after `seconds`.
    virtual std::unique_ptr<Session> openReplica(const std::string &address, int seconds) = 0;
    // One more session to the server open() reached last, for the watcher
    // of hot tables (lock_watcher.h); none where there is no watcher.
    virtual std::unique_ptr<Session> openWatcher();
};

// What a walk runs, and where.
struct WalkRequest {
    RunScope scope;
    RunStatements statements; // the gate and the placement are the walk's
    int parallel = 1;         // sessions to each server
    std::vector<std::string> servers; // HOST[:PORT] each; none: the one server the settings name
    bool cluster = false;             // each node of a Galera cluster in turn
    bool clusterWide = false;
    bool noWriteToBinlog = false;     // --skip-write-binlog
    std::optional<int> maxReplicaLag; // seconds
    std::vector<std::string> replicas; // those to watch; none: those the server lists
    int maxWait = 600;                 // seconds, before a table
    double maxQueue = 0.1; // seconds an application session may wait behind a statement (LockWatcher)
    std::vector<LoadLimit> maxLoad, criticalLoad; // ServerLoadGate's
    // Where each statement is kept, and what orders the tables (the least
    // recently done first); none: --no-history. Must outlive the walk.
    RunHistory *history = nullptr;
    bool ifNeeded = false; // only the tables that need the statement (table_needs.h)
    NeedRules rules = {};
    bool dryRun = false; // each table's plan told (WalkObserver::planned), no statement sent
};

// A run over its targets: each server in turn (the one server where none
// is listed), and with `cluster` each node of a server's Galera cluster, the
// node given last; one RunEngine run and one RunResult for each. A server or
// node that cannot be reached, or whose run fails, is an error, and the next
// one is done; a node that is not Synced is skipped.
class ServerWalk {
public:
    ServerWalk(WalkRequest request, SessionOpener &opener, WalkObserver &observer);
    ~ServerWalk();

    // Walks; returns what ended the walk early, or "".
    std::string run();
    // No further table, node or server. Any thread, also a signal handler.
    void stop();
    // As stop(), for an interrupt: what ends the walk is "interrupted".
    void interrupt();
    bool interrupted() const { return interrupted_; }

    struct Target {
        std::string address; // "": the one server
        RunResult result;
        double startTime = 0; // seconds since the epoch
        double seconds = 0;
        bool failed = false; // ended early: no connection, a refusal
        bool usage = false;  // a usage error found at the server (LoadLimitError): nothing done
        // With a history: how long ago the run's table checked OK the
        // longest ago was (infinity: one never was).
        std::optional<double> oldestCheckAge;
    };
    const std::deque<Target> &targets() const { return targets_; }
    Tally tally() const;
    // The worst of the targets': a run that failed over one whose tables
    // answered an error.
    ExitStatus exitStatus() const;

private:
    std::string runServer(const std::string &address);
    std::string runServers();
    std::string runCluster(const std::string &given);
    std::string runTables(const std::optional<GaleraNode> &node);
    std::unique_ptr<ReplicaLagGate> watchReplicas(Session &session);
    // The hot tables' watcher, where one more session sees who queues.
    std::unique_ptr<LockWatcher> watchLocks();
    void notDone(NotDone target);
    // Says what the history could not do, once, and goes on without it.
    void historyFailed(const HistoryError &error);
    // --dry-run: each table of `plan` told with the statement it would get
    // (every table's without --if-needed) or why not (`needs`: each
    // table's), and counted.
    void tellPlan(const RunPlan &plan, const std::vector<Need> &needs, const StatementOptions &options);
    RunResult &result() { return targets_.back().result; }

    WalkRequest request_;
    SessionOpener &opener_;
    WalkObserver &observer_;
    std::vector<Session *> sessions_; // opened last
    std::deque<Target> targets_;      // a deque: the one in progress stays where it is
    std::atomic<bool> stopped_{false}, interrupted_{false};
    std::atomic<RunEngine *> engine_{nullptr};    // the run in progress
    std::atomic<ReplicaLagGate *> lagGate_{nullptr}; // its gate, whose questions a stop gives up
};
