// Discovery probes as fast as one thread sends them, from one source and from many (as forged
// sources would be), against one in-process server: how many replies go out, and how many bytes
// the server sends for each byte it receives. The replies are caught on the discovery reply port
// of every loopback address, so run it where that port is free (a network namespace of its
// own). Usage: discovery-bench [seconds].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "BenchServer.h"

#include "Socket.h"

#include "Datagrams.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace Joyvane;
using Clock = std::chrono::steady_clock;

namespace {

void Run(int port, int sources, int seconds) {
    Socket victim;
    victim.Bind("0.0.0.0", DiscoveryReplyPort, true);
    std::atomic<bool> done{false};
    long replies = 0;
    std::thread counting([&] {
        std::vector<unsigned char> bytes(DatagramCapacity);
        while (!done) {
            timeval timeout{0, 100000};
            uint32_t sender = 0;
            if (victim.WaitReadable(&timeout) &&
                victim.RecvFrom(bytes.data(), static_cast<int>(bytes.size()), sender) > 0) {
                ++replies;
            }
        }
    });
    std::vector<std::unique_ptr<Socket>> probers;
    for (int i = 0; i < sources; ++i) {
        probers.push_back(std::make_unique<Socket>());
        probers.back()->Bind(BenchClient::LoopbackAddress(3, i), 0, true);
    }
    const auto probe = EncodeDiscoveryProbe();
    const uint32_t server = inet_addr("127.0.0.1");
    long probes = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        for (auto& prober : probers) {
            probes += prober->SendTo(probe.data(), DiscoveryProbeSize, server, port) > 0 ? 1 : 0;
        }
        // Slow enough that the server's receive buffer does not drop them.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last replies on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    counting.join();
    std::printf("probes from %d source%s for %d s: %ld probes sent, %ld replies (%.1f a second); "
                "%.3f bytes sent for each byte received\n",
                sources, sources == 1 ? "" : "s", seconds, probes, replies,
                static_cast<double>(replies) / seconds,
                static_cast<double>(replies * DiscoveryReplySize) /
                    static_cast<double>(probes * DiscoveryProbeSize));
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int seconds = arguments.Get(1, 5);
    BenchServer bench;
    const int port = bench.GetServer().GetInputPort();
    for (const int sources : {1, 1000}) {
        Run(port, sources, seconds);
    }
    return 0;
}
