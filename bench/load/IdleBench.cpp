// Idle control connections from many loopback addresses against one in-process server: what
// the server holds while they stay open, and a new client served meanwhile. The idle clients
// live in this process too; their descriptors are counted, but they hold no thread and no
// user-space memory. With sessions 1, each idle connection first opens a session of a device
// of its own. Usage: idle-bench [connections] [per address] [sessions].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "Latencies.h"
#include "ProcessFigures.h"
#include "Verdicts.h"

#include "TestClient.h"

#include <sys/resource.h>

#include <chrono>
#include <stdexcept>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Joyvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto idleDeadline = std::chrono::seconds(10);
// The first new client waits until the server has taken every idle connection.
constexpr int newClientTimeoutMs = 60000;
constexpr int newClients = 20;

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int connections = arguments.Get(1, 10000);
    const int perAddress = arguments.Get(2, 20);
    const bool sessions = arguments.Get(3, 0) != 0;
    if (connections < 1 || perAddress < 1 || connections / perAddress >= 250 * 256) {
        std::fprintf(stderr, "usage: %s [connections] [per address] [sessions]\n", argv[0]);
        return 2;
    }
    BenchServer bench;
    Server& server = bench.GetServer();
    // Raised by the server at start; the idle clients share it.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const ProcessFigures start = ProcessFigures::Now();
    std::printf("idle: %d connections, %d from each address of 127.1.0.0/16%s; descriptor limit "
                "%llu\n",
                connections, perAddress, sessions ? ", each holding a session" : "",
                static_cast<unsigned long long>(limit.rlim_cur));

    const Clock::time_point begin = Clock::now();
    std::vector<std::unique_ptr<JoyvaneTest::TestClient>> idle;
    int failed = 0;
    for (int i = 0; i < connections; ++i) {
        idle.push_back(std::make_unique<JoyvaneTest::TestClient>(
            server.GetControlPort(), idleDeadline,
            BenchClient::LoopbackAddress(1, i / perAddress)));
        failed += idle.back()->IsConnected() ? 0 : 1;
        if (sessions) {
            DeviceID deviceID{};
            deviceID[0] = 0xC0;
            deviceID[1] = static_cast<unsigned char>(i >> 8);
            deviceID[2] = static_cast<unsigned char>(i);
            try {
                idle.back()->OpenSession(deviceID);
            } catch (const std::runtime_error&) {
                // Beyond its address's fair share: closed at once.
            }
        }
    }
    const double connecting = std::chrono::duration<double>(Clock::now() - begin).count();

    // The server takes connections in order: once a client from an address of its own is
    // served, it has taken every idle one before it.
    auto serveNewClient = [&](unsigned char device) -> std::optional<Clock::duration> {
        const Clock::time_point clientStart = Clock::now();
        BenchClient client(server.GetControlPort(), newClientTimeoutMs);
        DeviceID deviceID{};
        deviceID[0] = device;
        std::optional<uint32_t> session = client.OpenSession(deviceID, "new client");
        if (session && client.FetchGamePad(*session, BenchServer::BuiltInUUID())) {
            return Clock::now() - clientStart;
        }
        return std::nullopt;
    };
    int refused = serveNewClient(0) ? 0 : 1;
    const double taking = std::chrono::duration<double>(Clock::now() - begin).count();
    const ProcessFigures held = ProcessFigures::Now();
    int kept = 0;
    for (const auto& client : idle) {
        kept += client->IsConnected() && client->StaysSilent(std::chrono::milliseconds(0)) ? 1 : 0;
    }
    // More new clients meanwhile, each served while the idle connections stay.
    Latencies served;
    for (int i = 1; i <= newClients; ++i) {
        if (std::optional<Clock::duration> time = serveNewClient(static_cast<unsigned char>(i))) {
            served.Add(*time);
        } else {
            ++refused;
        }
    }
    const LatencySummary latency = served.Summarize();
    idle.clear();
    const ProcessFigures after = ProcessFigures::Settled(start, std::chrono::seconds(10));

    std::printf("  connected              %8d in %.1f s, %d failed; all taken by the server "
                "after %.1f s\n",
                connections - failed, connecting, failed, taking);
    std::printf("  still open on the server side %d of them\n", kept);
    std::printf("  process at the start:  %s\n", start.Format().c_str());
    std::printf("  while they are held:   %s\n", held.Format().c_str());
    std::printf("  after they closed:     %s\n", after.Format().c_str());
    std::printf("  new clients meanwhile  %d served (open, gamepad), %d refused; after the first, "
                "p50 %.3f ms, p99 %.3f ms\n",
                newClients + 1 - refused, refused, latency.p50, latency.p99);
    Verdicts verdicts;
    verdicts.Check("every new client served", refused == 0);
    verdicts.Check("connections kept within the limit",
                   kept <= static_cast<int>(Server::MaxConnections));
    verdicts.Check("threads bounded by the connection limit",
                   held.threads <= start.threads + static_cast<int>(Server::MaxConnections));
    verdicts.Check("threads back to the start", after.threads <= start.threads);
    return verdicts.ExitStatus();
}
