/*
 * Predicts from past runs how many seconds each table's statement will take. A first pass over the
 * plan predicts the tables that have past durations and sums bytes and seconds for each engine. A
 * second pass gives the remaining tables their engine's rate, so it can start only once those sums
 * are complete. A table that neither pass can place is left out of the map.
 */
#include "core/predicted_duration.h"

#include <algorithm>
#include <cmath>

std::optional<double> predictedSeconds(const std::vector<PastDuration> &past, std::optional<long long> sizeNow)
{
    if (past.empty())
        return std::nullopt;
    std::vector<double> scaled;
    scaled.reserve(past.size());
    // 20 s measured at 100 bytes become 40 s at 200 bytes now. Where a size is unknown, or was
    // zero then, the seconds stay as measured, which also keeps the division from a zero.
    for (const PastDuration &duration : past)
        scaled.push_back(sizeNow && duration.sizeBytes && *duration.sizeBytes > 0
                             ? duration.seconds * double(*sizeNow) / double(*duration.sizeBytes)
                             : duration.seconds);
    std::sort(scaled.begin(), scaled.end());
    // Ten durations give rank 9, the second longest; four give ceil(3.6) = 4, the longest.
    const auto rank = std::size_t(std::ceil(0.9 * double(scaled.size())));
    return scaled[std::max<std::size_t>(rank, 1) - 1];
}

Predictions predictDurations(const RunPlan &plan, const std::function<std::string(const SelectedTable &)> &statement,
                             const ServerDurations &past, const TableFactsMap &facts)
{
    const auto factsOf = [&](const SelectedTable &table) -> const TableFacts * {
        const auto found = facts.find({table.database, table.name});
        return found == facts.end() ? nullptr : &found->second;
    };
    const auto pastOf = [&](const SelectedTable &table) -> const std::vector<PastDuration> * {
        const auto found = past.find({table.database, table.name});
        if (found == past.end())
            return nullptr;
        // Only durations of the very same statement text count. An empty list is turned into no
        // past, which the dereferenced prediction and front() below rely on.
        const auto durations = found->second.find(statement(table));
        return durations == found->second.end() || durations->second.empty() ? nullptr : &durations->second;
    };
    // Each engine's bytes and seconds, of the tables with a past.
    std::map<std::string, std::pair<double, double>> measured;
    Predictions predictions;
    for (const SelectedTable &table : plan.tables) {
        const TableFacts *tableFacts = factsOf(table);
        const std::optional<long long> size = tableFacts ? tableFacts->sizeBytes() : std::nullopt;
        const std::vector<PastDuration> *durations = pastOf(table);
        if (!durations)
            continue;
        predictions[{table.database, table.name}] = *predictedSeconds(*durations, size);
        const PastDuration &newest = durations->front();
        // Only positive sizes and times are summed, so the bytes that the rate is divided by below
        // are never zero.
        if (tableFacts && newest.sizeBytes && *newest.sizeBytes > 0 && newest.seconds > 0) {
            auto &[bytes, seconds] = measured[tableFacts->engine];
            bytes += double(*newest.sizeBytes);
            seconds += newest.seconds;
        }
    }
    for (const SelectedTable &table : plan.tables) {
        const TableFacts *tableFacts = factsOf(table);
        if (predictions.count({table.database, table.name}) || !tableFacts || !tableFacts->sizeBytes())
            continue;
        // With 300 bytes in 6 s measured for the engine, a table of 100 bytes is predicted 100 * 6
        // / 300 = 2 s.
        if (const auto rate = measured.find(tableFacts->engine); rate != measured.end())
            predictions[{table.database, table.name}] =
                double(*tableFacts->sizeBytes()) * rate->second.second / rate->second.first;
    }
    return predictions;
}

bool locksForWholeRun(const std::string &engine)
{
    return engine == "MyISAM" || engine == "Aria";
}

