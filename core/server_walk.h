#pragma once

#include "core/answer_json.h"
#include "core/run_request.h"
#include "core/run_result.h"
#include "core/server_run.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RunHistory;
struct HistoryError;
class WalkObserver;
struct GaleraNode;

// What a walk runs, and where.
struct WalkRequest {
    RunRequest run;                   // on each server and node; its history: none with --no-history
    std::vector<std::string> servers; // HOST[:PORT] each; none: the one server the settings name
    bool cluster = false;             // each node of a Galera cluster in turn
    bool checkAges = false;           // each target's oldestCheckAge (the metrics file's)
};

// A run over its targets: each server in turn (the one server where none
// is listed), and with `cluster` each node of a server's Galera cluster, the
// node given last; one runServer() and one RunResult for each. A server or
// node that cannot be reached, or whose run fails, is an error, and the next
// one is done; a node that is not Synced is skipped.
class ServerWalk {
public:
    ServerWalk(WalkRequest request, SessionOpener &opener, WalkObserver &observer);
    ~ServerWalk();

    // What runs on each server and node.
    const RunRequest &request() const { return request_.run; }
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
        // With a history and `checkAges`: how long ago the run's table
        // checked OK the longest ago was (infinity: one never was).
        std::optional<double> oldestCheckAge;
    };
    const std::deque<Target> &targets() const { return targets_; }
    Tally tally() const;
    // The worst of the targets': a run that failed over one whose tables
    // answered an error.
    ExitStatus exitStatus() const;

private:
    std::string runTarget(const std::string &address);
    std::string runServers();
    std::string runCluster(const std::string &given);
    // runServer() on the sessions opened last; what ended it early, or "".
    std::string runSessions(const std::optional<GaleraNode> &node);
    void notDone(NotDone target);
    // Says what the history could not do, once, and goes on without it.
    void historyFailed(const HistoryError &error);
    RunResult &result() { return targets_.back().result; }

    WalkRequest request_;
    SessionOpener &opener_;
    WalkObserver &observer_;
    // --time-limit's end, for every server and node alike.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::vector<Session *> sessions_; // opened last
    std::deque<Target> targets_;      // a deque: the one in progress stays where it is
    std::atomic<bool> interrupted_{false};
    RunStop stop_; // the run in progress, and its gate
};
