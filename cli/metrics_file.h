#pragma once

#include "core/answer_judging.h"

#include <string>
#include <utility>
#include <vector>

// A run's result for monitoring: the Prometheus text format, as the node
// exporter's textfile collector reads it.
struct RunMetrics {
    std::string operation; // "check", "analyze", "optimize", "repair"
    int exitStatus = 0;
    double startTime = 0; // seconds since the epoch
    double seconds = 0;
    Tally tally;
    std::vector<std::pair<std::string, std::string>> failedTables; // database, table
};

std::string metricsText(const RunMetrics &metrics);

// Writes metricsText() to a temporary file in `path`'s folder and renames it
// over `path`, so that a reader never sees half a file; mode 0644. Throws
// std::runtime_error saying what failed.
void writeMetricsFile(const std::string &path, const RunMetrics &metrics);
