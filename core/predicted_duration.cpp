#include "core/predicted_duration.h"

#include <algorithm>
#include <cmath>

std::optional<double> predictedSeconds(const std::vector<PastDuration> &past, std::optional<long long> sizeNow)
{
    if (past.empty())
        return std::nullopt;
    std::vector<double> scaled;
    scaled.reserve(past.size());
    for (const PastDuration &duration : past)
        scaled.push_back(sizeNow && duration.sizeBytes && *duration.sizeBytes > 0
                             ? duration.seconds * double(*sizeNow) / double(*duration.sizeBytes)
                             : duration.seconds);
    std::sort(scaled.begin(), scaled.end());
    const auto rank = std::size_t(std::ceil(0.9 * double(scaled.size())));
    return scaled[std::max<std::size_t>(rank, 1) - 1];
}
