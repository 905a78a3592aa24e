// The web port under attack, in-process on loopback: while each attack is held, newcomers with
// the link load the page's files and the gamepad list and open a page that says Hello; what
// they were served, how long it took, and the threads and memory of the process.
// Usage: web-attack-bench [newcomers].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "Latencies.h"
#include "ProcessFigures.h"

#include "TestClient.h"
#include "TestServer.h"
#include "WebTestClient.h"

#include "WebListener.h"
#include "WebMessages.h"
#include "WebPort.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto Deadline = std::chrono::seconds(10);

struct Attack {
    const char* name;
    // Opens the attack's connections; they stay open while the newcomers come.
    std::function<void(std::vector<std::unique_ptr<TestClient>>&)> open;
};

class Bench {
public:
    Bench() {
        test.GetServer().Start();
        port = test.GetServer().GetWebListener()->GetPort();
        secret = test.GetServer().GetWebListener()->GetSecret();
    }

    // One newcomer: the page, the gamepad list, a WebSocket to Ready.
    bool Newcomer(int index) {
        const auto ok = [](const std::string& answer) {
            return answer.starts_with("HTTP/1.1 200 ");
        };
        if (!ok(WebTestClient::Get(port, "/")) ||
            !ok(WebTestClient::Get(port, "/api/gamepads?k=" + secret))) {
            return false;
        }
        WebTestClient page(port, Deadline);
        DeviceID id{};
        id[0] = 0xEE;
        id[1] = static_cast<unsigned char>(index);
        id[2] = static_cast<unsigned char>(index >> 8);
        if (!page.Upgrade("/ws?k=" + secret) ||
            !page.SendMessage(EncodeWebHello({id, UUID{}, "", "newcomer"}))) {
            return false;
        }
        const WebTestClient::Frame ready = page.ReadFrame();
        return !ready.payload.empty() && ready.payload[0] == WebReadyType;
    }

    void Run(const Attack& attack, int newcomers) {
        std::vector<std::unique_ptr<TestClient>> held;
        attack.open(held);
        const ProcessFigures during = ProcessFigures::Now();
        Latencies latencies;
        int served = 0;
        for (int i = 0; i < newcomers; ++i) {
            const Clock::time_point start = Clock::now();
            if (Newcomer(nextNewcomer++)) {
                ++served;
                latencies.Add(Clock::now() - start);
            }
        }
        const LatencySummary summary = latencies.Summarize();
        std::printf("%s: %zu connections held; newcomers served %d of %d, p50 %.1f ms, p99 %.1f "
                    "ms; while held %s\n",
                    attack.name, held.size(), served, newcomers, summary.p50, summary.p99,
                    during.Format().c_str());
    }

    int port = 0;
    std::string secret;

private:
    TestServer test{nullptr, 0};
    int nextNewcomer = 0;
};

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int newcomers = arguments.Get(1, 20);
    Bench bench;
    const int port = bench.port;
    const std::string secret = bench.secret;
    const std::string half = "GET /api/gamepads?k=" + secret + " HTTP/1.1\r\nHost: x\r\n";
    const std::vector<Attack> attacks = {
        {"nothing", [](auto&) {}},
        {"40 idle connections from one address",
         [&](auto& held) {
             for (int i = 0; i < 40; ++i) {
                 held.push_back(std::make_unique<TestClient>(port, Deadline, "127.0.0.2"));
             }
         }},
        {"500 idle connections from 500 addresses",
         [&](auto& held) {
             for (int i = 0; i < 500; ++i) {
                 held.push_back(std::make_unique<TestClient>(port, Deadline,
                                                             BenchClient::LoopbackAddress(1, i)));
             }
         }},
        {"500 half-sent heads from 500 addresses",
         [&](auto& held) {
             for (int i = 0; i < 500; ++i) {
                 held.push_back(std::make_unique<TestClient>(port, Deadline,
                                                             BenchClient::LoopbackAddress(2, i)));
                 held.back()->Send(Bytes(half.begin(), half.end()));
             }
         }},
        {"4 pages each declaring a frame of 1 GiB and sending 1 MiB of it",
         [&](auto&) {
             const Bytes frame = {0x82, 0xFF, 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4};
             const Bytes body(1 << 20, 0x55);
             for (int i = 0; i < 4; ++i) {
                 auto page = std::make_unique<WebTestClient>(port, Deadline);
                 page->Upgrade("/ws?k=" + secret);
                 page->Connection().Send(frame);
                 std::printf("  1 GiB frame %d closed with %d\n", i, page->ReadCloseCode());
                 page->Connection().Send(body);
             }
         }},
    };
    for (const Attack& attack : attacks) {
        bench.Run(attack, newcomers);
    }
    return 0;
}
