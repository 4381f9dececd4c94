#pragma once

#include "core/history_recorder.h"
#include "core/placement.h"
#include "core/run_engine.h"
#include "core/run_request.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ReplicaLagGate;
class RunResult;
class Session;
class WalkObserver;
struct HistoryError;

// Opens a walk's sessions: real connections on the command line, fakes in
// the tests.
class SessionOpener {
public:
    virtual ~SessionOpener() = default;
    // `count` sessions to `address` (HOST[:PORT] over TCP; "": the server the
    // run's settings name), each readied by prepareSession(), in place of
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

// Stops the runs it is given to: no table starts after stop(), and a wait
// for a replica is given up.
class RunStop {
public:
    // Any thread, also a signal handler.
    void stop();
    bool stopped() const { return stopped_; }
    // For the next run, after one was stopped.
    void reset() { stopped_ = false; }

    // While a run is in progress: the engine and the gate a stop reaches.
    class Running {
    public:
        Running(RunStop &stop, RunEngine &engine, ReplicaLagGate *gate);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        RunStop &stop_;
    };

private:
    std::atomic<bool> stopped_{false};
    std::atomic<RunEngine *> engine_{nullptr};
    std::atomic<ReplicaLagGate *> lagGate_{nullptr};
    std::atomic<int> stopping_{0}; // stop()s reaching the engine or gate now: they outlive them
};

// The server a run goes to, and what is known of it already.
struct RunTarget {
    std::vector<Session *> sessions; // the first one asks what the run needs to know
    // What the server is, where asked before (at connect, or by a walk over
    // a cluster's nodes); none: asked by the run where it matters.
    std::optional<ServerRole> role = std::nullopt;
    bool node = false; // a node of a walk over a cluster
    // How the history names the server, where asked before (once a
    // connection, as it connected); none: asked by the run where it keeps
    // a history.
    std::optional<ServerIdentity> server = std::nullopt;
    double runStart = 0; // seconds since the epoch, this machine's clock: the history's run
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt; // RunRequest::deadlineFrom()
    // Opens the replicas a run waits for (--max-replica-lag) and the hot
    // tables' watcher; none: neither is.
    SessionOpener *opener = nullptr;
    // A history that cannot be read or written: told once, and the run goes
    // on without it.
    std::function<void(const HistoryError &)> historyFailed = [](const HistoryError &) {};
};

// How a server's run ended.
struct ServerRunEnd {
    std::optional<RunEngine::Failure> failure; // what ended it early
    bool stopped = false;                      // by a stop, or at its deadline
    // With a history: the server as it names it. Once the run got to its
    // tables, those it covered (those not needed too).
    ServerIdentity server;
    std::optional<std::vector<std::pair<std::string, std::string>>> covered;
};

// The one run of `request` on one server, for the window and the command
// line: its tables planned, where its statements take effect, its gates,
// which tables need it and in which order, then the engine, each answer
// kept in the history; handed on to `observer`, tallied into `result`. A
// dry run tells each table's plan and sends nothing. Throws what a question
// before the first table throws.
ServerRunEnd runServer(const RunRequest &request, const RunTarget &target, WalkObserver &observer,
                       RunResult &result, RunStop &stop);
