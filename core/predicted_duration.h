#pragma once

#include "history/run_history.h"

#include <optional>
#include <vector>

// How long a statement on a table is predicted to take, from its last
// durations in the history (RunHistory::durations()): a high percentile of
// them (the 90th by nearest rank: of ten, the second longest; of fewer, the
// longest), each first scaled by the table's size now against its size then
// where both are known. None without a past duration.
std::optional<double> predictedSeconds(const std::vector<PastDuration> &past, std::optional<long long> sizeNow);
