// Many distinct devices against one in-process server: each connects, opens a session under a
// device ID of its own, from one of 512 addresses, fetches the built-in gamepad and leaves. The
// session table is bounded, so resident memory after all of them must stay within 10% of its
// value after the first 2,000. Usage: sessions-bench [devices] [workers].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "ProcessFigures.h"
#include "Verdicts.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace Joyvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int replyTimeoutMs = 10000;
constexpr int firstDevices = 2000;

// Devices first to last - 1, spread over the workers; returns the failures.
uint64_t RunDevices(int port, uint32_t first, uint32_t last, int workers) {
    std::atomic<uint64_t> errors{0};
    std::atomic<uint32_t> next{first};
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (uint32_t number = next++; number < last; number = next++) {
                DeviceID deviceID{};
                std::memcpy(deviceID.data(), &number, sizeof number);
                // Spread over 512 addresses, since each holds only a few sessions, so that the
                // table fills.
                BenchClient client(port, replyTimeoutMs,
                                   BenchClient::LoopbackAddress(3, static_cast<int>(number % 512)));
                std::optional<uint32_t> session;
                bool ok = client.IsConnected() &&
                          (session = client.OpenSession(deviceID, "device")).has_value() &&
                          client.FetchGamePad(*session, BenchServer::BuiltInUUID()) &&
                          client.Finish();
                errors += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return errors;
}

// Figures once the server has let go of the connections, before and after giving the
// allocator's free pages back.
std::pair<ProcessFigures, ProcessFigures> Measure(const ProcessFigures& start) {
    ProcessFigures settled = ProcessFigures::Settled(start, std::chrono::seconds(5));
    malloc_trim(0);
    return {settled, ProcessFigures::Now()};
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int devices = arguments.Get(1, 100000);
    const int workers = arguments.Get(2, 4);
    if (devices <= firstDevices || workers < 1 || workers > 64) {
        std::fprintf(stderr, "usage: %s [devices > %d] [workers 1-64]\n", argv[0], firstDevices);
        return 2;
    }
    BenchServer bench;
    const int port = bench.GetServer().GetControlPort();
    const ProcessFigures start = ProcessFigures::Now();
    std::printf("sessions: %d distinct devices by %d workers, each opening a session and "
                "fetching a gamepad\n",
                devices, workers);

    const Clock::time_point begin = Clock::now();
    uint64_t errors = RunDevices(port, 0, firstDevices, workers);
    const auto [afterFirst, afterFirstTrimmed] = Measure(start);
    errors += RunDevices(port, firstDevices, static_cast<uint32_t>(devices), workers);
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const auto [afterAll, afterAllTrimmed] = Measure(start);
    std::vector<SessionInfo> sessions;
    bench.GetServer().GetSessions(sessions);

    std::printf("  devices                %8d in %.1f s, %.0f per second\n", devices, elapsed,
                devices / elapsed);
    std::printf("  errors                 %8llu\n", static_cast<unsigned long long>(errors));
    std::printf("  sessions in the table  %8zu\n", sessions.size());
    std::printf("  process at the start:  %s\n", start.Format().c_str());
    std::printf("  after %d devices:    %s\n", firstDevices, afterFirst.Format().c_str());
    std::printf("    after malloc_trim:   %s\n", afterFirstTrimmed.Format().c_str());
    std::printf("  after %d devices:  %s\n", devices, afterAll.Format().c_str());
    std::printf("    after malloc_trim:   %s\n", afterAllTrimmed.Format().c_str());
    auto within = [](const ProcessFigures& later, const ProcessFigures& earlier) {
        return later.residentKiB <= earlier.residentKiB + earlier.residentKiB / 10;
    };
    Verdicts verdicts;
    verdicts.Check("no errors", errors == 0);
    verdicts.Check("table at its limit", sessions.size() == Server::MaxSessions);
    verdicts.Check("resident within 10% of after the first 2,000", within(afterAll, afterFirst));
    verdicts.Check("the same, both after malloc_trim", within(afterAllTrimmed, afterFirstTrimmed));
    return verdicts.ExitStatus();
}
