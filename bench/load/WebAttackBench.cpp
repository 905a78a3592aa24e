// The web port under attack, in-process on loopback: while each attack is held, newcomers with
// the link load what a browser loads at once (the page, its scripts and stylesheet, the gamepad
// list, over parallel connections) and open a page that says Hello; what they were served, how
// long it took, and the threads and memory of the process while the attack went on. The attacks
// include TLS handshakes that stall and handshakes that finish, from many addresses. Then a page
// that floods input: the server's CPU and another page's heartbeat replies, with and without it.
// Usage: web-attack-bench [newcomers] [flood seconds].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "Latencies.h"
#include "ProcessFigures.h"

#include "TestClient.h"
#include "TestServer.h"
#include "WebTestClient.h"

#include "WebCertificate.h"
#include "WebListener.h"
#include "WebMessages.h"
#include "WebPort.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto Deadline = std::chrono::seconds(10);
// The files a browser asks for at once when it loads the page.
const std::vector<std::string> PageFiles = {"/",       "/main.js", "/style.css", "/connection.js",
                                            "/pad.js", "/touch.js"};

using Held = std::vector<std::unique_ptr<TestClient>>;

struct Attack {
    const char* name;
    // Opens the attack's connections; they stay open while the newcomers come.
    std::function<void(Held&)> open;
    // Runs on a thread of its own while the newcomers come, until done.
    std::function<void(const std::atomic<bool>& done)> during;
};

// Connections from the given addresses that send bytes and nothing more; each one the server
// closes is opened again at once, so that the attack never lets up.
void KeepConnections(int port, const std::vector<std::string>& from, const std::string& bytes,
                     const std::atomic<bool>& done) {
    Held held(from.size());
    while (!done) {
        for (std::size_t i = 0; i < held.size() && !done; ++i) {
            if (!held[i] || !held[i]->StaysSilent(std::chrono::milliseconds(0))) {
                held[i] = std::make_unique<TestClient>(port, Deadline, from[i]);
                held[i]->Send(Bytes(bytes.begin(), bytes.end()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class Bench {
public:
    Bench() {
        test.GetServer().Start();
        port = test.GetServer().GetWebListener()->GetPort();
        secret = test.GetServer().GetWebListener()->GetSecret();
        authority = test.GetUserFolder() + "/" + WebCertificate::AuthorityName;
    }

    // One newcomer: the page's files and the gamepad list at once, then a WebSocket to Ready.
    bool Newcomer(int index) {
        std::vector<std::string> targets = PageFiles;
        targets.push_back("/api/gamepads?k=" + secret);
        std::atomic<int> loaded{0};
        std::vector<std::thread> loads;
        for (const std::string& target : targets) {
            loads.emplace_back([&, target] {
                loaded += WebTestClient::Get(port, target).starts_with("HTTP/1.1 200 ") ? 1 : 0;
            });
        }
        for (std::thread& load : loads) {
            load.join();
        }
        if (loaded != static_cast<int>(targets.size())) {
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
        Held held;
        if (attack.open) {
            attack.open(held);
        }
        std::atomic<bool> done{false};
        std::thread during;
        if (attack.during) {
            during = std::thread([&] { attack.during(done); });
            // Under way before the first newcomer.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        Latencies latencies;
        int served = 0;
        for (int i = 0; i < newcomers; ++i) {
            const Clock::time_point start = Clock::now();
            if (Newcomer(nextNewcomer++)) {
                ++served;
                latencies.Add(Clock::now() - start);
            }
        }
        const ProcessFigures figures = ProcessFigures::Now();
        done = true;
        if (during.joinable()) {
            during.join();
        }
        const LatencySummary summary = latencies.Summarize();
        std::printf("%s: newcomers served %d of %d, p50 %.1f ms, p99 %.1f ms; while attacked "
                    "%s\n",
                    attack.name, served, newcomers, summary.p50, summary.p99,
                    figures.Format().c_str());
    }

    int port = 0;
    std::string secret;
    std::string authority;

private:
    TestServer test{nullptr, 0};
    int nextNewcomer = 0;
};

std::vector<std::string> Addresses(int network, int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
        addresses.push_back(BenchClient::LoopbackAddress(network, i));
    }
    return addresses;
}

// Pages that never read, each flooding pings with a heartbeat in front so that only its unread
// pongs can close it; each one closed comes back.
void FloodUnread(int port, const std::string& secret, int pages, const std::atomic<bool>& done) {
    const Bytes pings = WebTestClient::UnreadFlood(100);
    std::vector<std::unique_ptr<WebTestClient>> deaf(static_cast<std::size_t>(pages));
    int device = 0;
    while (!done) {
        for (auto& page : deaf) {
            if (!page || !page->Connection().Send(pings)) {
                page = std::make_unique<WebTestClient>(port, std::chrono::milliseconds(200),
                                                       BenchClient::LoopbackAddress(4, device));
                DeviceID id{};
                id[0] = 0xDD;
                id[1] = static_cast<unsigned char>(device++ % 16);
                page->Upgrade("/ws?k=" + secret);
                page->SendMessage(EncodeWebHello({id, UUID{}, "", "deaf"}));
            }
        }
    }
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A page of its own address that says Hello; null when the port refused it.
std::unique_ptr<WebTestClient> OpenPage(int port, const std::string& secret,
                                        const std::string& from, unsigned char device) {
    auto page = std::make_unique<WebTestClient>(port, Deadline, from);
    DeviceID id{};
    id[0] = 0xF1;
    id[1] = device;
    if (!page->Upgrade("/ws?k=" + secret) ||
        !page->SendMessage(EncodeWebHello({id, UUID{}, "", "flood"})) ||
        page->ReadFrame().opcode != 2) {
        return nullptr;
    }
    return page;
}

// Another page's heartbeat replies for the given time, one every 20 ms, and the CPU the server
// used meanwhile (the process's, less this thread's and the flooder's).
struct Beats {
    LatencySummary replies;
    double serverCpu = 0;
};

// A page sending presses, releases and motion as fast as the port takes them, opened again
// each time it is closed, while another page beats.
Beats FloodBeside(int port, const std::string& secret, std::chrono::seconds time, bool flood,
                  long& sent, int& closed) {
    std::atomic<bool> done{false};
    std::atomic<double> flooderCpu{0};
    std::thread flooder([&] {
        if (!flood) {
            return;
        }
        Bytes burst;
        for (int i = 0; i < 500; ++i) {
            for (const Bytes& message : {EncodeWebButton({8, true}), EncodeWebButton({8, false}),
                                         EncodeWebMotion({3, -2})}) {
                const Bytes frame = WebTestClient::MaskedFrame(2, message);
                burst.insert(burst.end(), frame.begin(), frame.end());
            }
        }
        std::unique_ptr<WebTestClient> page;
        while (!done) {
            if (!page || !page->Connection().Send(burst)) {
                closed += page ? 1 : 0;
                page = OpenPage(port, secret, "127.0.5.1", 1);
                if (!page) {
                    // Its closed pages are still counted for a moment: no storm of refusals.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                continue;
            }
            sent += 1500;
        }
        flooderCpu = CpuSeconds(RUSAGE_THREAD);
    });
    auto beating = OpenPage(port, secret, "127.0.5.2", 2);
    const double before = CpuSeconds(RUSAGE_SELF);
    const double ownBefore = CpuSeconds(RUSAGE_THREAD);
    Latencies replies;
    const Clock::time_point end = Clock::now() + time;
    while (beating && Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        if (!beating->SendMessage(EncodeWebHeartbeat())) {
            break;
        }
        for (WebTestClient::Frame frame = beating->ReadFrame(); frame.opcode == 2;
             frame = beating->ReadFrame()) {
            if (frame.payload == EncodeWebHeartbeatReply()) {
                replies.Add(Clock::now() - start);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double own = CpuSeconds(RUSAGE_THREAD) - ownBefore;
    done = true;
    flooder.join();
    const double total = CpuSeconds(RUSAGE_SELF) - before;
    return {replies.Summarize(),
            (total - own - flooderCpu) / std::chrono::duration<double>(time).count()};
}

// Whole TLS handshakes from the given addresses, each connection closed and made again as soon
// as it is through, by two threads at once.
void FloodHandshakes(int port, const std::string& authority, const std::vector<std::string>& from,
                     const std::atomic<bool>& done) {
    const auto flood = [&](std::size_t first) {
        for (std::size_t i = first; !done; i = (i + 2) % from.size()) {
            TestClient client(port, Deadline, from[i]);
            client.StartTls(authority);
        }
    };
    std::thread other(flood, 1);
    flood(0);
    other.join();
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int newcomers = arguments.Get(1, 20);
    Bench bench;
    const int port = bench.port;
    const std::string secret = bench.secret;
    const std::string half = "GET /api/gamepads?k=" + secret + " HTTP/1.1\r\nHost: x\r\n";
    const Bytes hello = WebTestClient::ClientHello();
    const std::string halfHello(hello.begin(), hello.begin() + hello.size() / 2);
    const std::vector<Attack> attacks = {
        {"nothing", nullptr, nullptr},
        {"40 idle connections from one address, back as soon as closed", nullptr,
         [&](const auto& done) {
             KeepConnections(port, std::vector<std::string>(40, "127.0.0.2"), "", done);
         }},
        {"500 idle connections from 500 addresses, back as soon as closed", nullptr,
         [&](const auto& done) { KeepConnections(port, Addresses(1, 500), "", done); }},
        {"500 half-sent heads from 500 addresses, back as soon as closed", nullptr,
         [&](const auto& done) { KeepConnections(port, Addresses(2, 500), half, done); }},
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
         },
         nullptr},
        {"8 pages that never read, flooding pings, back as soon as closed", nullptr,
         [&](const auto& done) { FloodUnread(port, secret, 8, done); }},
        {"500 half-sent TLS handshakes from 500 addresses, back as soon as closed", nullptr,
         [&](const auto& done) { KeepConnections(port, Addresses(5, 500), halfHello, done); }},
        {"whole TLS handshakes from 500 addresses, two at a time without pause", nullptr,
         [&](const auto& done) {
             FloodHandshakes(port, bench.authority, Addresses(6, 500), done);
         }},
    };
    for (const Attack& attack : attacks) {
        bench.Run(attack, newcomers);
    }
    const std::chrono::seconds floodTime(arguments.Get(2, 5));
    long sent = 0;
    int closed = 0;
    const Beats quiet = FloodBeside(port, secret, floodTime, false, sent, closed);
    const Beats flooded = FloodBeside(port, secret, floodTime, true, sent, closed);
    std::printf("a page flooding presses, releases and motion for %lld s: %ld messages sent, "
                "the page closed %d times; server CPU %.0f %% of a core (%.0f %% without the "
                "flood); another page's heartbeat replies p50 %.2f ms, p99 %.2f ms (without the "
                "flood p50 %.2f ms, p99 %.2f ms)\n",
                static_cast<long long>(floodTime.count()), sent, closed, 100 * flooded.serverCpu,
                100 * quiet.serverCpu, flooded.replies.p50, flooded.replies.p99, quiet.replies.p50,
                quiet.replies.p99);
    return 0;
}
