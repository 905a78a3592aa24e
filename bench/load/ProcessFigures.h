#pragma once

#include <chrono>
#include <string>

// What the process holds: open descriptors, threads, resident memory, and the part of it that
// the allocator has handed out (which tells a leak from memory the allocator keeps for reuse).
struct ProcessFigures {
    int descriptors = 0;
    int threads = 0;
    long residentKiB = 0;
    long heapInUseKiB = 0;

    static ProcessFigures Now();
    // The figures once descriptors and threads are back at those of start, or when the time
    // is up: a server lets go of a connection's thread and socket a moment after the client.
    static ProcessFigures Settled(const ProcessFigures& start, std::chrono::milliseconds time);
    std::string Format() const;
};
