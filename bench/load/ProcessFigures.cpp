/*
 * Takes a snapshot of the process's counts and memory, or polls such snapshots until descriptors
 * and threads fall back to an earlier one. Descriptors still above it at the end are listed on
 * stderr.
 */
#include "ProcessFigures.h"
#include "ProcessCounts.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <sstream>
#include <thread>

ProcessFigures ProcessFigures::Now() {
    // Large blocks that malloc maps separately are counted in hblkhd, not in uordblks, so the sum
    // covers both.
    struct mallinfo2 heap = mallinfo2();
    return ProcessFigures{JoyvaneTest::CountOpenDescriptors(), JoyvaneTest::CountThreads(),
                          JoyvaneTest::ResidentKiB(),
                          static_cast<long>((heap.uordblks + heap.hblkhd) / 1024)};
}

ProcessFigures ProcessFigures::Settled(const ProcessFigures& start,
                                       std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    ProcessFigures now = Now();
    // Memory is not waited for, since the allocator may keep freed pages.
    while ((now.descriptors > start.descriptors || now.threads > start.threads) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = Now();
    }
    if (now.descriptors > start.descriptors) {
        // Tell what stayed open.
        if (DIR* entries = opendir("/proc/self/fd")) {
            // The list also shows the descriptor that opendir itself holds, which is not in the
            // count taken before.
            while (dirent* entry = readdir(entries)) {
                // readlink adds no terminator; the zeroed array and the size less one keep the
                // target a valid string.
                char target[256] = {};
                std::string path = std::string("/proc/self/fd/") + entry->d_name;
                if (entry->d_name[0] != '.' &&
                    readlink(path.c_str(), target, sizeof target - 1) > 0) {
                    std::fprintf(stderr, "  open descriptor %s: %s\n", entry->d_name, target);
                }
            }
            closedir(entries);
        }
    }
    return now;
}

std::string ProcessFigures::Format() const {
    std::ostringstream out;
    out << descriptors << " descriptors, " << threads << " threads, " << residentKiB
        << " KiB resident, " << heapInUseKiB << " KiB heap in use";
    return out.str();
}
