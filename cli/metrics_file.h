#pragma once

#include "core/answer_judging.h"
#include "core/run_result.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A run's result for monitoring: the Prometheus text format, as the node
// exporter's textfile collector reads it. Every series per server, labelled
// with it where the run was over several.
struct RunMetrics {
    struct Server {
        std::string address; // "" for a run on one server
        int exitStatus = 0;
        double startTime = 0; // seconds since the epoch
        double seconds = 0;
        Tally tally;
        std::vector<RunResult::TableName> failedTables; // the node only where a run visits several
        std::optional<double> oldestCheckAge; // ServerWalk::Target's; none: no history
    };
    std::string operation; // "check", "analyze", "optimize", "repair"
    std::vector<Server> servers;
};

// `previous`: the file the run replaces, whose last success of a server
// that did not succeed this time is kept (check_database_last_success_*).
std::string metricsText(const RunMetrics &metrics, const std::string &previous = {});

// Throws std::runtime_error when something is at `path` that a metrics file
// must not replace: anything but a regular file (a device such as /dev/null,
// a pipe, a folder, a symbolic link).
void checkMetricsPath(const std::string &path);

// Writes metricsText() (with what `path` holds now as `previous`) to a temporary file in `path`'s folder and renames it
// over `path`, so that a reader never sees half a file. A file already there
// keeps its owner, group and mode (or is not replaced, where this program
// cannot give them); a new one is 0644. Throws std::runtime_error saying
// what failed.
void writeMetricsFile(const std::string &path, const RunMetrics &metrics);
