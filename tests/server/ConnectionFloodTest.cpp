// Idle connections flooding the control port of a server in a child process whose descriptor
// limits are set by the test: the server keeps few threads, serves clients from other addresses
// meanwhile, keeps answering the clients that play, and serves anyone once the flood is gone.
// With no descriptor left, neither the control port nor the web port spins on its waiting
// connections.
#include "ProcessCounts.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"

#include "Messages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

namespace {

constexpr auto ReplyDeadline = 10s;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own checks open descriptors, and report falsely once none is left.
constexpr bool RunsOutOfDescriptorsSafely = false;
#else
constexpr bool RunsOutOfDescriptorsSafely = true;
#endif

// What the server process reports once it listens.
struct Started {
    int port = 0;
    int webPort = 0;
    // The soft descriptor limit after Start.
    rlim_t softLimit = 0;
};

// A server in a child process with the given descriptor limits; it stops when the test
// closes its end of the control pipe, so that a failing test never leaves it behind.
class ChildServer {
public:
    ChildServer(rlim_t softLimit, rlim_t hardLimit) {
        int report[2];
        int control[2];
        if (pipe(report) != 0) {
            return;
        }
        if (pipe(control) != 0) {
            close(report[0]);
            close(report[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(control[1]);
            _exit(RunChild(softLimit, hardLimit, report[1], control[0]));
        }
        close(report[1]);
        close(control[0]);
        stop = control[1];
        if (pid > 0 && read(report[0], &started, sizeof started) != sizeof started) {
            started = Started{};
        }
        close(report[0]);
    }
    ~ChildServer() { Stop(); }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    const Started& GetStarted() const { return started; }
    pid_t GetID() const { return pid; }
    int CountThreads() const { return JoyvaneTest::CountThreads(pid); }
    // The exit status of the child once it has stopped; -1 when it did not end normally.
    int Stop() {
        if (stop >= 0) {
            close(stop);
            stop = -1;
        }
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static int RunChild(rlim_t softLimit, rlim_t hardLimit, int report, int control) {
        rlimit limit{softLimit, hardLimit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 3;
        }
        try {
            TestServer fixture{nullptr, 0};
            Server& server = fixture.GetServer();
            server.Start();
            getrlimit(RLIMIT_NOFILE, &limit);
            const Started started{server.GetControlPort(), server.GetWebListener()->GetPort(),
                                  limit.rlim_cur};
            if (write(report, &started, sizeof started) != sizeof started) {
                return 4;
            }
            char byte;
            while (read(control, &byte, 1) > 0) {
            }
        } catch (const std::exception&) {
            return 5;
        }
        return 0;
    }

    pid_t pid = -1;
    int stop = -1;
    Started started;
};

DeviceID Device(unsigned char number) {
    DeviceID deviceID{};
    deviceID.fill(number);
    return deviceID;
}

// True when a new client from the address gets a session.
bool IsServed(const std::string& from, int port, unsigned char device) {
    TestClient client(port, ReplyDeadline, from);
    try {
        return client.IsConnected() && client.OpenSession(Device(device)) != 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Two requests sent at once on a client's connection get their two replies, whole and in
// order, and nothing more: the two built-in gamepads' records, then the default configuration's
// name.
bool AnswersInOrder(TestClient& client, uint32_t sessionID) {
    Bytes requests = EncodeGamePadListRequest(sessionID, 0);
    const Bytes second = EncodeConfigurationListRequest(sessionID, 0);
    requests.insert(requests.end(), second.begin(), second.end());
    if (!client.Send(requests)) {
        return false;
    }
    const Reply gamePads = client.ReadReply();
    if (gamePads.header.type != GamePadListReplyType || DecodeReplyValue(gamePads.body) != 2 ||
        !client.Receive(2 * GamePadRecordSize)) {
        return false;
    }
    const Reply names = client.ReadReply();
    if (names.header.type != ConfigurationListReplyType || DecodeReplyValue(names.body) != 1) {
        return false;
    }
    const std::optional<Bytes> name = client.Receive(NameRecordSize);
    return name && DecodeNameRecord(*name) == DefaultConfigurationName && client.StaysSilent(0ms);
}

// Connections that the clients closed count no more against their address, even while their
// threads have not finished: right after the address's whole share closes, the address is
// served at once.
TEST(ConnectionChurn, ClosedConnectionsDoNotKeepTheirAddressOut) {
    TestServer fixture;
    Server& server = fixture.GetServer();
    server.Start();
    const int port = server.GetControlPort();
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<TestClient>> share;
        for (std::size_t i = 0; i < Server::MaxConnectionsPerAddress; ++i) {
            share.push_back(std::make_unique<TestClient>(port, ReplyDeadline, "127.0.0.1"));
            ASSERT_NE(share.back()->OpenSession(Device(static_cast<unsigned char>(i))), 0u);
        }
        share.clear();
        ASSERT_TRUE(IsServed("127.0.0.1", port, 200)) << "round " << round;
    }
}

// At the total, a client that closed and connects again at once, as an app does, is served
// every time: its closed connection gives way even while its thread has not finished, and no
// other address has to give up one of its own.
TEST(ConnectionChurn, ClosedConnectionsGiveWayAtTheTotal) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = 2 * Server::MaxConnections + 256;
    if (limit.rlim_max < needed) {
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below " << needed;
    }
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    TestServer fixture;
    Server& server = fixture.GetServer();
    server.Start();
    const int port = server.GetControlPort();
    // Two idle connections from each of 256 addresses fill the total.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (std::size_t i = 0; i < Server::MaxConnections; ++i) {
        const std::string from = "127.0.1." + std::to_string(i / 2);
        idle.push_back(std::make_unique<TestClient>(port, ReplyDeadline, from));
        ASSERT_TRUE(idle.back()->IsConnected()) << i;
    }
    // The server takes connections in order: the first round finds the total reached.
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(IsServed("127.0.0.1", port, 200)) << "round " << round;
    }
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(),
                            [](const auto& client) { return client->StaysSilent(0ms); }),
              static_cast<long>(Server::MaxConnections - 1))
        << "the idle connections closed by the server";
}

struct Flood {
    const char* name;
    rlim_t softLimit;
    rlim_t hardLimit;
    // The flood comes from this many addresses, 127.0.0.10 and up.
    int addresses;
    int connectionsPerAddress;
    // The server still has descriptors for a client from elsewhere during the flood; without
    // them, the flood ends once they have run out.
    bool servedDuring;
    // The most connections, and so threads, the server may hold beyond those it started with.
    int heldAtMost;
    // Each connection of the flood opens a session of a device of its own.
    bool sessions = false;
};

class ConnectionFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(ConnectionFlood, ServesOthersMeanwhileAndAnyoneAfterwards) {
    const Flood& flood = GetParam();
    if (!flood.servedDuring && !RunsOutOfDescriptorsSafely) {
        GTEST_SKIP() << "a sanitizer's checks need descriptors the flood takes";
    }
    // The flood's own descriptors live in this process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = std::max<rlim_t>(
        static_cast<rlim_t>(flood.addresses * flood.connectionsPerAddress) + 64, flood.hardLimit);
    if (limit.rlim_max < needed) {
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below " << needed;
    }
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    ChildServer child(flood.softLimit, flood.hardLimit);
    const int port = child.GetStarted().port;
    ASSERT_GT(port, 0);
    // The server raised its soft limit to the hard one at start.
    EXPECT_EQ(child.GetStarted().softLimit, flood.hardLimit);
    const int threadsAtStart = child.CountThreads();
    int maxThreads = threadsAtStart;
    auto sampleThreads = [&] { maxThreads = std::max(maxThreads, child.CountThreads()); };

    // A client that plays from before the flood, accepted before any of it.
    TestClient player(port, ReplyDeadline, "127.0.0.3");
    const uint32_t playerSession = player.OpenSession(Device(3));

    std::vector<std::unique_ptr<TestClient>> connections;
    for (int address = 0; address < flood.addresses; ++address) {
        const std::string from = "127.0.0." + std::to_string(10 + address);
        for (int i = 0; i < flood.connectionsPerAddress; ++i) {
            connections.push_back(std::make_unique<TestClient>(port, ReplyDeadline, from));
            ASSERT_TRUE(connections.back()->IsConnected())
                << "connection " << i << " from " << from;
            if (flood.sessions) {
                DeviceID deviceID{};
                deviceID[0] = 0xC0;
                deviceID[1] = static_cast<unsigned char>(address);
                deviceID[2] = static_cast<unsigned char>(i);
                try {
                    connections.back()->OpenSession(deviceID);
                } catch (const std::runtime_error&) {
                    // Beyond its address's fair share of the total: closed at once.
                }
            }
            if (i % 16 == 0) {
                sampleThreads();
            }
        }
    }
    // The server takes connections in order: once a newcomer is served, it has taken the whole
    // flood.
    if (flood.servedDuring) {
        EXPECT_TRUE(IsServed("127.0.0.2", port, 1));
    } else {
        EXPECT_TRUE(WaitFor(
            [&] {
                sampleThreads();
                return CountOpenDescriptors(child.GetID()) >= static_cast<int>(flood.hardLimit);
            },
            30s));
    }
    sampleThreads();
    EXPECT_TRUE(AnswersInOrder(player, playerSession));
    EXPECT_LE(maxThreads, threadsAtStart + flood.heldAtMost);

    connections.clear();
    EXPECT_TRUE(WaitFor([&] { return IsServed("127.0.0.10", port, 2); }, 30s));
    EXPECT_TRUE(AnswersInOrder(player, playerSession));
    player.Close();
    EXPECT_TRUE(WaitFor([&] { return child.CountThreads() <= threadsAtStart; }));
    EXPECT_EQ(child.Stop(), 0);
}

// With every descriptor taken, connections wait on both ports while accepting fails: the server
// sleeps rather than trying again at once, and takes them once descriptors come back.
TEST(DescriptorShortage, NeitherPortSpinsAndBothServeOnceDescriptorsReturn) {
    if (!RunsOutOfDescriptorsSafely) {
        GTEST_SKIP() << "a sanitizer's checks need descriptors the shortage takes";
    }
    constexpr rlim_t Limit = 96;
    ChildServer child(Limit, Limit);
    const Started& started = child.GetStarted();
    ASSERT_GT(started.port, 0);
    ASSERT_GT(started.webPort, 0);
    // Control connections, which the server never closes for being quiet, take every descriptor;
    // those beyond wait to be accepted.
    std::vector<std::unique_ptr<TestClient>> flood;
    for (int address = 0; address < 4; ++address) {
        for (std::size_t i = 0; i < Server::MaxConnectionsPerAddress; ++i) {
            flood.push_back(std::make_unique<TestClient>(
                started.port, ReplyDeadline, "127.0.0." + std::to_string(10 + address)));
        }
    }
    ASSERT_TRUE(WaitFor(
        [&] { return CountOpenDescriptors(child.GetID()) >= static_cast<int>(Limit); }, 30s));
    TestClient newcomer(started.webPort, ReplyDeadline, "127.0.0.2");
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(newcomer.Send(Bytes(request.begin(), request.end())));

    const long ticksBefore = CountCpuTicks(child.GetID());
    constexpr auto Shortage = 2s;
    EXPECT_TRUE(newcomer.StaysSilent(Shortage)) << "answered with no descriptor to spare";
    // A port that tried again at once would take a whole core for the shortage's length.
    const long ticks = CountCpuTicks(child.GetID()) - ticksBefore;
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) * Shortage.count() / 10) << ticks << " ticks";

    flood.clear();
    const std::optional<Bytes> status = newcomer.Receive(12);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::string(status->begin(), status->end()), "HTTP/1.1 200");
    EXPECT_TRUE(WaitFor([&] { return IsServed("127.0.0.2", started.port, 2); }, 30s));
    EXPECT_EQ(child.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ConnectionFlood,
    ::testing::Values(
        // Beyond a desktop's usual soft limit from one address: at most 32 of them are kept,
        // each with a thread, and the rest closed at once; the player and the newcomer have
        // theirs.
        Flood{"OneAddressBeyondTheSoftLimit", 1024, 4096, 1, 1100, true, 32 + 2},
        // More idle connections than the server keeps at once, from many addresses: the address
        // that holds the most gives up its oldest for the newcomer, and the player, alone on
        // its address, keeps its connection.
        Flood{"ManyAddressesBeyondTheTotal", 2048, 2048, 20, 28, true, 512},
        // The same with a session opened on every connection: sessions hold no connection
        // beyond the fair share, and the newcomer and the player are served.
        Flood{"ManyAddressesHoldingSessions", 2048, 2048, 20, 28, true, 512, true},
        // A hard limit too small for the connection limits: descriptors run out and accepting
        // fails for a while, but never ends.
        Flood{"DescriptorsRunOut", 64, 160, 8, 32, false, 160}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

} // namespace
