// Connection churn against one in-process server: connect, every tenth time one
// OpenSessionRequest, end the connection and wait for the server to close its side. Prints
// cycles per second, cycle latencies and what the process holds before and after.
// Usage: churn-bench [cycles] [workers] [seconds at most].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "Latencies.h"
#include "ProcessFigures.h"
#include "Verdicts.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace Joyvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int replyTimeoutMs = 10000;
// Counted within each worker from 0, so its first cycle opens a session: 25 cycles open three, at
// 0, 10 and 20.
constexpr int requestEvery = 10;

// The lock guards only the latencies; the counters are atomic and change without it.
struct Results {
    std::mutex lock;
    Latencies cycles;
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> errors{0};
};

// Latencies gather in a local object and are merged once at the end, so workers don't wait for
// each other's lock between timed cycles. The end time is checked only before a cycle: one already
// begun runs on, up to its time-outs.
void RunWorker(int port, int worker, uint64_t count, Clock::time_point end, Results& results) {
    Latencies cycles;
    DeviceID deviceID{};
    // main allows at most 64 workers, so the number fits the byte and each worker keeps a device
    // ID of its own.
    deviceID[0] = static_cast<unsigned char>(worker);
    for (uint64_t i = 0; i < count && Clock::now() < end; ++i) {
        Clock::time_point start = Clock::now();
        BenchClient client(port, replyTimeoutMs);
        bool ok = client.IsConnected();
        if (ok && i % requestEvery == 0) {
            ok = client.OpenSession(deviceID, "churn").has_value();
        }
        // A failed step skips Finish, and the cycle counts as an error without adding a latency.
        ok = ok && client.Finish();
        if (ok) {
            cycles.Add(Clock::now() - start);
        } else {
            ++results.errors;
        }
        // Failed cycles count too, so the total falls short only when time runs out.
        ++results.done;
    }
    std::lock_guard<std::mutex> lock(results.lock);
    results.cycles.Merge(cycles);
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int cycles = arguments.Get(1, 100000);
    const int workers = arguments.Get(2, 4);
    const int seconds = arguments.Get(3, 300);
    // An argument that is no number arrives as 0 and is refused here as well.
    if (cycles < 1 || workers < 1 || workers > 64 || seconds < 1 || seconds > 1800) {
        std::fprintf(stderr, "usage: %s [cycles] [workers 1-64] [seconds 1-1800]\n", argv[0]);
        return 2;
    }

    BenchServer bench;
    Server& server = bench.GetServer();
    // Taken once the server runs, so its own threads and descriptors belong to the baseline.
    ProcessFigures start = ProcessFigures::Now();
    std::printf("churn: %d connect/close cycles by %d workers, at most %d s\n", cycles, workers,
                seconds);

    Results results;
    Clock::time_point begin = Clock::now();
    Clock::time_point end = begin + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // The remainder goes to the first workers: 10 cycles over 4 workers are split 3, 3, 2, 2.
        uint64_t share = cycles / workers + (i < cycles % workers ? 1 : 0);
        threads.emplace_back(RunWorker, server.GetControlPort(), i, share, end, std::ref(results));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    // Summed up and let go first, so that the figures show the server alone.
    LatencySummary latency = results.cycles.Summarize();
    results.cycles = Latencies();
    ProcessFigures after = ProcessFigures::Settled(start, std::chrono::seconds(5));
    // Returns free heap pages to the system, so that the resident check below isn't charged for
    // memory the allocator merely keeps.
    malloc_trim(0);
    ProcessFigures trimmed = ProcessFigures::Now();

    uint64_t done = results.done;
    std::printf("  cycles                 %8llu in %.1f s, %.0f per second\n",
                static_cast<unsigned long long>(done), elapsed, done / elapsed);
    std::printf("  cycle latency          p50 %7.3f ms, p99 %7.3f ms\n", latency.p50, latency.p99);
    std::printf("  errors                 %8llu\n",
                static_cast<unsigned long long>(results.errors.load()));
    std::printf("  process at the start:  %s\n", start.Format().c_str());
    std::printf("  after the clients:     %s\n", after.Format().c_str());
    std::printf("  after malloc_trim:     %s\n", trimmed.Format().c_str());
    Verdicts verdicts;
    verdicts.Check("no errors, every cycle done",
                   results.errors == 0 && done == static_cast<uint64_t>(cycles));
    verdicts.Check("descriptors back to the start", after.descriptors <= start.descriptors);
    verdicts.Check("threads back to the start", after.threads <= start.threads);
    // Integer arithmetic: a start of 20480 KiB allows up to 22528.
    verdicts.Check("resident within 10% of the start",
                   trimmed.residentKiB <= start.residentKiB + start.residentKiB / 10);
    return verdicts.ExitStatus();
}
