#include "DiscoveryLimiter.h"

#include <algorithm>

namespace {

// Beyond this many sources heard within a second, the quiet ones are forgotten first.
constexpr std::size_t MaxSources = 1024;

} // namespace

DiscoveryLimiter::DiscoveryLimiter(double perSourcePerSecond, double totalPerSecond)
    : perSource(perSourcePerSecond), totalRate(totalPerSecond), total{totalPerSecond, {}} {}

bool DiscoveryLimiter::Allow(uint32_t address, Clock::time_point now) {
    if (sources.size() >= MaxSources) {
        Forget(now);
    }
    auto [source, added] = sources.try_emplace(address, Bucket{perSource, now});
    if (sources.size() > MaxSources) {
        // Still full: every source asked within the last second, so a new one waits.
        sources.erase(source);
        return false;
    }
    // A reply needs a token from its source and from the total; the total is asked last so
    // that a refused source takes nothing from the others.
    Bucket before = source->second;
    if (!Take(source->second, perSource, now)) {
        return false;
    }
    if (totalRate > 0 && !Take(total, totalRate, now)) {
        source->second = before;
        return false;
    }
    return true;
}

bool DiscoveryLimiter::Take(Bucket& bucket, double rate, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - bucket.refilled).count();
    bucket.tokens = std::min(rate, bucket.tokens + std::max(0.0, elapsed) * rate);
    bucket.refilled = now;
    if (bucket.tokens < 1) {
        return false;
    }
    bucket.tokens -= 1;
    return true;
}

void DiscoveryLimiter::Forget(Clock::time_point now) {
    std::erase_if(sources, [&](const auto& entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.second.refilled).count();
        return entry.second.tokens + elapsed * perSource >= perSource;
    });
}
