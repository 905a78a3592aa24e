#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

struct LatencySummary {
    std::size_t count = 0;
    double p50 = 0;
    double p99 = 0;
};

// Durations of one kind of operation, in milliseconds.
class Latencies {
public:
    void Add(std::chrono::steady_clock::duration duration);
    void Merge(const Latencies& other);

    std::size_t Count() const { return values.size(); }
    // The value below which the given share (0 to 1) of the durations lie; 0 when empty.
    double Percentile(double share);
    LatencySummary Summarize();

private:
    std::vector<double> values;
    bool sorted = true;
};
