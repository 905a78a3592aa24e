/*
 * Samples are kept in milliseconds and sorted only when a percentile is asked for after an Add or
 * Merge.
 */
#include "Latencies.h"

#include <algorithm>
#include <cmath>

void Latencies::Add(std::chrono::steady_clock::duration duration) {
    values.push_back(std::chrono::duration<double, std::milli>(duration).count());
    sorted = false;
}

void Latencies::Merge(const Latencies& other) {
    values.insert(values.end(), other.values.begin(), other.values.end());
    sorted = false;
}

double Latencies::Percentile(double share) {
    if (values.empty()) {
        return 0;
    }
    if (!sorted) {
        std::sort(values.begin(), values.end());
        sorted = true;
    }
    // Nearest rank: for 20 values, share 0.99 gives ceil(19.8) = 20, so values[19]; the clamp lets
    // share 0 read values[0].
    auto index = static_cast<std::size_t>(std::ceil(share * values.size()));
    return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
}

LatencySummary Latencies::Summarize() {
    return LatencySummary{Count(), Percentile(0.50), Percentile(0.99)};
}
