#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// How many discovery replies the server sends: a few a second to each source and a few dozen
// in all. A probe's source address can be forged, so unbounded replies would let anyone aim
// the server's answers at a host of their choice; what goes beyond the budget is not answered.
// Used by the input thread only. Other budgets per source take the same form with rates of their
// own.
class DiscoveryLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double PerSourcePerSecond = 4;
    static constexpr double TotalPerSecond = 50;

    // totalPerSecond 0: no total, only the sources' own budgets.
    explicit DiscoveryLimiter(double perSourcePerSecond = PerSourcePerSecond,
                              double totalPerSecond = TotalPerSecond);

    // Whether a reply to address (any byte order, used as a key) may go out at now; counts it
    // when it may.
    bool Allow(uint32_t address, Clock::time_point now = Clock::now());

private:
    // Tokens that refill at a rate up to a burst of one second's worth.
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled;
    };
    static bool Take(Bucket& bucket, double rate, Clock::time_point now);
    // Sources that have refilled their whole burst are forgotten.
    void Forget(Clock::time_point now);

    const double perSource;
    const double totalRate;
    Bucket total;
    std::unordered_map<uint32_t, Bucket> sources;
};
