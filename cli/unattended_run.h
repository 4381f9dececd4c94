#pragma once

#include "cli/command_line.h"
#include "cli/line_printer.h"
#include "cli/open_connections.h"
#include "cli/run_printer.h"
#include "core/server_walk.h"
#include "history/run_history.h"

#include <memory>
#include <string>
#include <vector>

namespace db {
class Connection;
}
class ServerSession;

// A maintenance run from the command line, for cron and scripts: no window,
// no display. The walk over the servers and nodes (ServerWalk) decides what
// runs where; this holds its connections, the printer, the signals and the
// metrics file, and ends with the run's exit status (core/exit_status.h). A
// write that fails stops the run after the statements in progress.
class UnattendedRun : private SessionOpener {
public:
    // `password` is what the terminal gave for -p; empty otherwise.
    UnattendedRun(const CommandLine &line, std::string password);
    ~UnattendedRun() override;

    int exec();

    // For SIGINT, SIGTERM and SIGHUP: the first stops the run after the
    // statements in progress, the second gives up the waits for them (the
    // run ends at once, with its summary), a third ends the program.
    // Async-signal-safe.
    static void interrupt();

private:
    // SessionOpener: real connections with the command line's settings, each
    // registered for a second interrupt while it lives.
    std::vector<Session *> open(const std::string &address, int count) override;
    void close() override;
    std::unique_ptr<Session> openReplica(const std::string &address, int seconds) override;
    std::unique_ptr<Session> openWatcher() override;

    int exitStatus() const;
    void writeMetrics();

    const CommandLine &line_;
    db::ConnectionSettings settings_; // as given: the one server, or every other one's but for its address
    std::unique_ptr<RunHistory> history_; // none: --no-history, or it could not be opened; outlives walk_
    // Goes after lines_, whose thread (a reader that left) may stop it until
    // it is joined.
    std::unique_ptr<ServerWalk> walk_;
    LinePrinter lines_;
    std::unique_ptr<TextPrinter> printer_;
    std::vector<std::unique_ptr<db::Connection>> connections_;
    std::vector<ServerSession> sessions_;
    std::string opened_; // the address open() reached last
    std::vector<OpenConnections::Entry> registered_; // connections_ for the interrupt, forgotten before they go
    bool metricsFailed_ = false;
};
