#pragma once

#include "cli/command_line.h"
#include "cli/line_printer.h"
#include "cli/open_connections.h"
#include "cli/run_printer.h"
#include "core/galera_node.h"
#include "core/replica_check.h"
#include "core/run_engine.h"
#include "core/run_result.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
}
class Session;

// A maintenance run from the command line, for cron and scripts: no window,
// no display. Connects (--parallel: several times), lists the tables of each
// database, and has the engine send their statements (RunEngine), which
// hands what comes back to the printer in table order, exactly as one
// connection would have produced it, and judges it; ends with the run's exit
// status (core/exit_status.h). A write that fails stops the run after the
// statements in progress.
class UnattendedRun {
public:
    // `password` is what the terminal gave for -p; empty otherwise.
    UnattendedRun(const CommandLine &line, std::string password);
    ~UnattendedRun();

    int exec();

    // For SIGINT, SIGTERM and SIGHUP: the first stops the run after the
    // statements in progress, the second gives up the waits for them (the
    // run ends at once, with its summary), a third ends the program.
    // Async-signal-safe.
    static void interrupt();

private:
    using Connections = std::vector<std::unique_ptr<db::Connection>>;

    // Opens connections_ (--parallel: several) with `settings`, each
    // registered for a second interrupt while it lives; closes any before.
    void connect(const db::ConnectionSettings &settings);
    void disconnect();
    // The run on the server `settings` reach (--cluster: on each node of
    // its cluster), named `address` where it is one of several; returns what
    // ended it early, or "".
    std::string runServer(const std::string &address, const db::ConnectionSettings &settings);
    // --server, --servers-file: the run on each server in turn, each with
    // `settings` but for its address; a server that cannot be reached, or
    // whose run fails, is an error and the next one is done.
    std::string runServers(const db::ConnectionSettings &settings);
    // --cluster: the run on each node of the cluster of the node connected
    // to (with `givenSettings`), one node at a time, that node last; a node
    // that cannot be reached or is not synced is skipped with an error.
    // Returns what ended the run early, or "".
    std::string runCluster(const db::ConnectionSettings &givenSettings);
    // Runs the statements on the server connected to (`node`: a node of a
    // --cluster run); returns what ended the run early, or "".
    std::string runTables(const std::optional<GaleraNode> &node);
    // --max-replica-lag: a gate on the replicas given, or else on those the
    // server lists, each reached with the run's settings.
    // Their connections are registered in `registered`, for a second interrupt.
    std::unique_ptr<ReplicaLagGate> watchReplicas(Session &session, std::vector<OpenConnections::Entry> &registered);
    int exitStatus() const;
    void writeMetrics();
    // The result of the server the run is on.
    RunResult &result() { return runs_.back().result; }
    // Counts a target not done, and has the printer say so.
    void notDone(NotDone target);

    const CommandLine &line_;
    std::string password_;
    db::ConnectionSettings settings_; // of the server the run is on
    LinePrinter lines_;
    Connections connections_;
    std::vector<OpenConnections::Entry> registered_; // connections_ for the interrupt, forgotten before they go
    std::unique_ptr<TextPrinter> printer_;
    // Each server's run, in turn (one, without a name, unless the run is
    // over several).
    struct ServerRun {
        std::string address;
        RunResult result;
        double startTime = 0; // seconds since the epoch
        double seconds = 0;
        bool failed = false; // ended early: no connection, a refusal
    };
    std::deque<ServerRun> runs_; // a deque: the one in progress stays where it is
    bool metricsFailed_ = false;
};
