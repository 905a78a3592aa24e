// Control clients, each from an address of 127.2.0.0/16, repeat open-session, gamepad list,
// gamepad fetch and "<Default>" selection while senders push button events at the input loop
// of one in-process server, for a fixed time. Prints requests per second, reply latencies, lost
// datagrams and what the process holds before, after a short warm-up round and after the
// clients. Usage: load-bench [clients] [senders] [seconds] [datagrams per second per sender].

#include "BenchArguments.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "Latencies.h"
#include "ProcessFigures.h"
#include "Verdicts.h"

#include "Datagrams.h"
#include "KeyNames.h"
#include "Messages.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Joyvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int replyTimeoutMs = 10000;
// Each sender presses button 8 bound to a key of its own, so that each event injects exactly
// one: presses of one key by two sessions would overlap, and a key goes up only with its last
// holder's release.
constexpr int32_t countedButton = 8;
constexpr int warmUpSeconds = 2;

std::string SenderConfiguration(int index) {
    return "Sender " + std::to_string(index);
}

struct Results {
    std::mutex lock;
    Latencies open;
    Latencies list;
    Latencies fetch;
    Latencies select;
    std::atomic<uint64_t> failedRequests{0};
    std::atomic<uint64_t> failedConnections{0};
    std::atomic<uint64_t> failedSends{0};
    // Clients connect one after another, so the figures measure requests, not a connect storm.
    std::atomic<int> started{0};

    void WaitTurn(int turn) {
        for (int now = started; now < turn; now = started) {
            started.wait(now);
        }
    }
    void Started() {
        ++started;
        started.notify_all();
    }
    std::atomic<uint64_t> datagramsSent{0};
};

DeviceID MakeDeviceID(int kind, int index) {
    DeviceID id{};
    id[0] = static_cast<unsigned char>(kind);
    id[1] = static_cast<unsigned char>(index >> 8);
    id[2] = static_cast<unsigned char>(index);
    return id;
}

// Times one request; a failed one counts as an error and ends the connection.
template <typename Request> bool Timed(Latencies& latencies, Results& results, Request request) {
    Clock::time_point start = Clock::now();
    if (!request()) {
        ++results.failedRequests;
        return false;
    }
    latencies.Add(Clock::now() - start);
    return true;
}

void RunControlClient(int port, int index, int turn, Clock::time_point end, Results& results) {
    Latencies open, list, fetch, select;
    DeviceID deviceID = MakeDeviceID(1, index);
    results.WaitTurn(turn);
    bool announced = false;
    while (Clock::now() < end) {
        // An address of its own, as a device on the network has.
        BenchClient client(port, replyTimeoutMs, BenchClient::LoopbackAddress(2, index));
        if (!client.IsConnected()) {
            ++results.failedConnections;
            continue;
        }
        while (Clock::now() < end) {
            std::optional<uint32_t> session;
            bool ok = Timed(open, results, [&] {
                session = client.OpenSession(deviceID, "load client");
                return session.has_value();
            });
            if (!announced) {
                results.Started();
                announced = true;
            }
            ok = ok && Timed(list, results, [&] { return client.ListGamePads(*session); });
            ok = ok && Timed(fetch, results, [&] {
                     return client.FetchGamePad(*session, BenchServer::BuiltInUUID());
                 });
            ok = ok && Timed(select, results, [&] {
                     return client.SelectConfiguration(*session, DefaultConfigurationName);
                 });
            if (!ok) {
                break;
            }
        }
    }
    if (!announced) {
        results.Started();
    }
    std::lock_guard<std::mutex> lock(results.lock);
    results.open.Merge(open);
    results.list.Merge(list);
    results.fetch.Merge(fetch);
    results.select.Merge(select);
}

// Opens a session that fetched the gamepad and chose its sender configuration, then presses
// and releases the counted button at the given rate until the end.
void RunSender(int controlPort, int inputPort, int index, int rate, Clock::time_point end,
               Results& results) {
    std::optional<uint32_t> session;
    results.WaitTurn(index);
    {
        BenchClient client(controlPort, replyTimeoutMs);
        session = client.OpenSession(MakeDeviceID(2, index), "load sender");
        bool ready = session && client.FetchGamePad(*session, BenchServer::BuiltInUUID()) &&
                     client.SelectConfiguration(*session, SenderConfiguration(index));
        results.Started();
        if (!ready) {
            ++results.failedRequests;
            return;
        }
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(inputPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto period = std::chrono::nanoseconds(1000000000 / rate);
    Clock::time_point next = Clock::now();
    // It ends on a release: a press held into the next round would be released when the device
    // opens its next session, an event without a datagram.
    for (int32_t state = 1; Clock::now() < end || state == 0; state = 1 - state) {
        auto datagram = EncodeButtonEvent({*session, countedButton, state});
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) == static_cast<ssize_t>(datagram.size())) {
            ++results.datagramsSent;
        } else {
            ++results.failedSends;
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    close(fd);
}

// Runs the clients and senders for the given time and waits until the input loop has worked
// through its socket's queue; returns the seconds that the clients ran.
double RunLoad(BenchServer& bench, int clients, int senders, int seconds, int rate,
               Results& results) {
    Server& server = bench.GetServer();
    Clock::time_point begin = Clock::now();
    Clock::time_point end = begin + std::chrono::seconds(seconds);
    for (int i = 0; i < senders; ++i) {
        // CJK ideographs: Unicode keysyms without case or older names, one distinct key per sender.
        bench.StoreConfiguration(SenderConfiguration(i),
                                 {{countedButton, {{0x1004E00 + i, NoKey, NoKey}}}});
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back(RunSender, server.GetControlPort(), server.GetInputPort(), i, rate,
                             end, std::ref(results));
    }
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(RunControlClient, server.GetControlPort(), i, senders + i, end,
                             std::ref(results));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    uint64_t injected = bench.GetInjector().GetKeyEvents();
    for (Clock::time_point quiet = Clock::now() + std::chrono::milliseconds(500);
         Clock::now() < quiet;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (bench.GetInjector().GetKeyEvents() != injected) {
            injected = bench.GetInjector().GetKeyEvents();
            quiet = Clock::now() + std::chrono::milliseconds(500);
        }
    }
    return elapsed;
}

void PrintLatencies(const char* name, const LatencySummary& summary) {
    std::printf("  %-22s %8zu replies, p50 %7.3f ms, p99 %7.3f ms\n", name, summary.count,
                summary.p50, summary.p99);
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int clients = arguments.Get(1, 200);
    const int senders = arguments.Get(2, 20);
    const int seconds = arguments.Get(3, 20);
    const int rate = arguments.Get(4, 50);
    if (clients < 1 || senders < 0 || seconds < 1 || seconds > 600 || rate < 1) {
        std::fprintf(stderr, "usage: %s [clients] [senders] [seconds 1-600] [rate]\n", argv[0]);
        return 2;
    }

    BenchServer bench;
    ProcessFigures start = ProcessFigures::Now();
    std::printf("load: %d control clients, %d senders at %d datagrams/s each, %d s\n", clients,
                senders, rate, seconds);

    // A first short round pays what the first use costs for good (libraries paged in, the
    // allocator's per-thread arenas, one session per device); growth after it would be a leak.
    Results warmUp;
    RunLoad(bench, clients, senders, warmUpSeconds, rate, warmUp);
    ProcessFigures warm = ProcessFigures::Settled(start, std::chrono::seconds(5));
    malloc_trim(0);
    warm = ProcessFigures::Now();

    Results results;
    uint64_t injectedBefore = bench.GetInjector().GetKeyEvents();
    double elapsed = RunLoad(bench, clients, senders, seconds, rate, results);
    uint64_t injected = bench.GetInjector().GetKeyEvents() - injectedBefore;
    // The samples are summed up and let go first, so that the figures show the server alone.
    Latencies all;
    all.Merge(results.open);
    all.Merge(results.list);
    all.Merge(results.fetch);
    all.Merge(results.select);
    const LatencySummary summaries[] = {results.open.Summarize(), results.list.Summarize(),
                                        results.fetch.Summarize(), results.select.Summarize(),
                                        all.Summarize()};
    for (Latencies* samples :
         {&results.open, &results.list, &results.fetch, &results.select, &all}) {
        *samples = Latencies();
    }
    ProcessFigures after = ProcessFigures::Settled(start, std::chrono::seconds(5));
    malloc_trim(0);
    ProcessFigures trimmed = ProcessFigures::Now();

    const char* names[] = {"OpenSessionRequest", "GamePadListRequest", "GamePadRequest",
                           "SelectConfiguration", "all requests"};
    std::printf("  requests               %8zu in %.1f s, %.0f per second\n", summaries[4].count,
                elapsed, summaries[4].count / elapsed);
    for (std::size_t i = 0; i < std::size(summaries); ++i) {
        PrintLatencies(names[i], summaries[i]);
    }
    uint64_t sent = results.datagramsSent;
    std::printf("  datagrams              %8llu sent, %llu injected, %lld lost\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(injected),
                static_cast<long long>(sent) - static_cast<long long>(injected));
    uint64_t errors = results.failedRequests + results.failedConnections + results.failedSends;
    std::printf("  errors                 %8llu: %llu requests, %llu connections, %llu sends\n",
                static_cast<unsigned long long>(errors),
                static_cast<unsigned long long>(results.failedRequests.load()),
                static_cast<unsigned long long>(results.failedConnections.load()),
                static_cast<unsigned long long>(results.failedSends.load()));
    std::printf("  process at the start:  %s\n", start.Format().c_str());
    std::printf("  after a %d s warm-up:   %s\n", warmUpSeconds, warm.Format().c_str());
    std::printf("  after the clients:     %s\n", after.Format().c_str());
    std::printf("  after malloc_trim:     %s\n", trimmed.Format().c_str());
    Verdicts verdicts;
    verdicts.Check("no errors", errors == 0);
    verdicts.Check("no lost datagrams", injected == sent);
    verdicts.Check("descriptors back to the start", after.descriptors <= start.descriptors);
    verdicts.Check("threads back to the start", after.threads <= start.threads);
    verdicts.Check("resident within 10% of the warm-up",
                   trimmed.residentKiB <= warm.residentKiB + warm.residentKiB / 10);
    return verdicts.ExitStatus();
}
