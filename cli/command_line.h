#pragma once

#include "core/maintenance_command.h"
#include "core/run_plan.h"
#include "core/run_request.h"
#include "core/server_load.h"
#include "core/table_needs.h"
#include "db/connection.h"
#include "db/option_files.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

// What the program's arguments ask for. Without arguments: the window, as it
// always was.
struct CommandLine {
    enum Mode {
        Window,     // the window, its fields filled from the options given
        Run,        // a maintenance run without any window
        Help,       // --help
        Version,    // --version
        PrintDefaults, // --print-defaults: the option files' options
        ShowHistory,   // --history-show [DATABASE [TABLE]]: the history's rows, from the file alone
        UsageError, // `error` says what is wrong
    };
    Mode mode = Window;
    std::string error;
    // For standard error: option files passed over, unknown --loose- options.
    std::vector<std::string> warnings;

    // The connection. What is not given is left to the window's fields (the
    // window) or to the option files and the client library (a run).
    std::optional<std::string> host, user, socket;
    std::optional<int> port;
    bool askPassword = false; // -p: read it from the terminal
    // The option files read and judged (none with --no-defaults).
    std::optional<db::OptionFiles> options;
    db::ConnectionSettings::Protocol protocol = db::ConnectionSettings::Protocol::Default;
    std::string characterSet; // empty: the option files', else utf8mb4
    // --compress, --plugin-dir, ...: for the client library, as an option
    // file's lines ("compress", "plugin-dir=/usr/lib/...").
    std::vector<std::string> libraryOptions;
    db::ConnectionSettings::Tls tls;

    // A run.
    const MaintenanceCommand *command = nullptr;
    // DATABASE [TABLE...] names one database and the tables of it (all when
    // none); --databases names databases only; --all-databases every one but
    // the server's own.
    std::vector<std::string> databases; // the window: at most one
    bool allDatabases = false;
    std::set<std::string> skippedDatabases;
    TableSelection tables; // of each database
    bool autoRepair = false;
    bool json = false;
    bool quiet = false;
    bool force = false;
    bool noWriteToBinlog = false;
    bool clusterWide = false; // on a Galera node: the replicated statements sent to every node
    bool cluster = false;     // on a Galera node: every node of the cluster in turn
    // The run's settings, their defaults RunRequest's.
    std::optional<int> lockWaitTimeout = RunRequest{}.lockWaitTimeout; // seconds; tables are then never busy
    int busyTimeout = RunRequest{}.busyTimeout;                         // seconds
    double maxQueue = RunRequest{}.maxQueue;                            // seconds (--max-queue, in ms)
    std::vector<LoadLimit> maxLoad = RunRequest{}.maxLoad;              // --max-load
    std::vector<LoadLimit> criticalLoad = RunRequest{}.criticalLoad;    // --critical-load
    std::optional<int> maxReplicaLag;   // seconds
    std::vector<std::string> replicas;  // --replica: HOST[:PORT] each
    std::vector<std::string> servers;   // --server, --servers-file: HOST[:PORT] each; none: the one server
    int maxWait = RunRequest{}.maxWait;   // seconds before a table (TableGate)
    int parallel = RunRequest{}.parallel; // connections
    std::optional<std::string> metricsFile;
    // The run history: in this file (none: RunHistory::defaultPath()),
    // unless --no-history.
    std::optional<std::string> historyFile;
    bool noHistory = false;
    // --history-show: the database and table asked about ("": every one).
    std::string shownDatabase, shownTable;
    bool ifNeeded = false; // only the tables that need the statement
    NeedRules rules;       // --free-share, --free-size, --rows-changed, --check-interval
    std::optional<double> timeLimit; // seconds
    std::optional<double> maxLock;   // seconds (--max-lock)
    bool dryRun = false;
    std::vector<const StatementVariant *> variants; // those the options given set, in the variant table's order

    // Reads the arguments (without the program's name), and the option files
    // they name. Never reads a password from the arguments: one given with -p
    // or --password is a usage error.
    static CommandLine parse(const std::vector<std::string> &arguments);
    // The text of --help.
    static std::string helpText();
    // The options only a run takes, which the window refuses (--json,
    // --parallel, ...), as messages name them, in --help's order.
    static std::vector<std::string> runOnlyOptions();

    // The connection settings the options give: host, user and port (for a
    // run; the window has its fields), and the socket, protocol, option files
    // and TLS. No database and no password.
    db::ConnectionSettings connectionSettings() const;
    // How `run`'s statements are sent: the variants given for it (--quick,
    // --extended, ...), NO_WRITE_TO_BINLOG, --force.
    // `afterRepair`: for the check after a repair, which must be able to
    // find what a plain CHECK finds (no QUICK, FAST or CHANGED).
    StatementOptions statementOptions(const MaintenanceCommand &run, bool afterRepair = false) const;
    // The run the options ask for on each server, with `history` (none:
    // --no-history, or none could be opened).
    RunRequest runRequest(RunHistory *history) const;
};
