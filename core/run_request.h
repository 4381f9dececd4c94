#pragma once

#include "core/maintenance_command.h"
#include "core/placement.h"
#include "core/run_engine.h"
#include "core/run_plan.h"
#include "core/server_load.h"
#include "core/table_needs.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class RunHistory;

// Every setting of a run on one server, each with its default here, and
// only here: the command line turns its options into one, the window its
// fields and buttons. What a setting implies (the statements' options, the
// session settings, the deadline) is worked out from it below, in one place
// too.
struct RunRequest {
    // The statement, its variants, and what follows it.
    const MaintenanceCommand *command = nullptr;
    StatementOptions options = {};
    bool autoRepair = false;                                // --auto-repair
    StatementOptions repairOptions = {}, checkOptions = {}; // --auto-repair's REPAIR and CHECK
    bool checkAfter = false; // each table's statement (a REPAIR) followed at once by a CHECK
    // The rows of a table whose engine's REPAIR drops them without a word
    // are counted around its repair (markSilentRepairs), where the run
    // repairs. Off for the window's four buttons, which send their
    // statements alone.
    bool countSilentRepairs = true;

    // Which tables, in which order.
    enum class Listing {
        Scope,           // `scope`'s databases and tables (planRun)
        CurrentDatabase, // `database`, the sessions' current one, as "show tables" lists it, or `picked`
    };
    Listing listing = Listing::Scope;
    RunScope scope = {}; // its views told apart by viewsTold(), whatever it says
    std::string database = {};
    std::vector<std::string> picked = {};
    // The tables the least recently done first (orderByLastDone), where
    // there is a history; otherwise as listed.
    bool orderByHistory = true;

    // The sessions, and how long things may wait.
    int parallel = 1; // sessions to the server
    // A statement waits at most this long for another session's lock. None:
    // not at all (lock_wait_timeout 0), and a held table is busy: tried
    // again later, for up to `busyTimeout` seconds (0: one try), rather than
    // queueing the application's queries behind the statement.
    std::optional<int> lockWaitTimeout = std::nullopt;
    int busyTimeout = DefaultBusyTimeout;
    // A busy table's later tries wait for their lock, watched: ended once
    // another session has waited this many seconds behind them
    // (LockWatcher; where the run may open one more session).
    double maxQueue = 0.1;
    int maxWait = DefaultMaxWait; // seconds a table may wait at the gates
    std::vector<LoadLimit> maxLoad{{"Threads_running", 25}};      // ServerLoadGate's
    std::vector<LoadLimit> criticalLoad{{"Threads_running", 50}};
    // No statement starts this many seconds after the run began (one in
    // progress finishes).
    std::optional<double> timeLimit = std::nullopt;
    // A MyISAM or Aria statement, which holds its table against every
    // writer until it ends and cannot be ended safely, is not started where
    // it is predicted (predicted_duration.h) to take longer than this many
    // seconds: the table is "too_long", not done. None: no limit.
    std::optional<double> maxLock = std::nullopt;

    // Where the statements take effect.
    bool clusterWide = false;     // --cluster-wide
    bool noWriteToBinlog = false; // --skip-write-binlog
    std::optional<int> maxReplicaLag = std::nullopt; // seconds
    std::vector<std::string> replicas = {};          // those to watch; none: those the server lists

    // Where each statement is kept, and what orders the tables; none: no
    // history. Must outlive the run. Pruned at each run's start with
    // `pruneHistory`.
    RunHistory *history = nullptr;
    bool pruneHistory = true;

    // Only the tables that need the statement, by `rules` (table_needs.h).
    bool ifNeeded = false;
    NeedRules rules = {};
    bool dryRun = false; // each table's plan told, no statement sent

    // Views are told apart, so that they get CHECK VIEW and REPAIR VIEW: the
    // only statements that check and upgrade a view's definition.
    bool viewsTold() const;
    // The scope, its views told apart as viewsTold() says.
    RunScope plannedScope() const;
    // When no statement may start any more, for a run begun at `start`.
    std::optional<std::chrono::steady_clock::time_point> deadlineFrom(std::chrono::steady_clock::time_point start) const;
    // What each table is sent, without gates; `deadline` as deadlineFrom()
    // gave it.
    RunStatements statements(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
    // Where the statements take effect on a server of `role`; `node`: a
    // node of a walk over a cluster.
    Placement placement(const ServerRole &role, bool node = false) const;
    // Whether the placement needs to know whether the server is a replica.
    bool asksReplica() const;
};

// What every session of a run is set to as it is opened (sessionSettings):
// the server's messages in English and `request`'s lock wait.
void prepareSession(Session &session, const RunRequest &request);
