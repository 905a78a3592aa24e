#include "ServerTestSupport.h"
#include "ExpectError.h"
#include "Files.h"
#include "ProcessCounts.h"
#include "SavedHome.h"
#include "TestClient.h"
#include "WaitFor.h"
#include "Watchdog.h"

#include "Device.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace ServerTest;
using namespace std::chrono_literals;

// What the start-up box says when another program holds port.
std::string PortInUse(int port) {
    const std::string number = std::to_string(port);
    return "Port " + number +
           " is already in use by another program, such as a Joyvane Server "
           "of another user. Stop that program, then start Joyvane Server again (\"ss -tulpn | "
           "grep " +
           number + "\" names it).";
}
const char OtherUUID[] = "11111111-2222-3333-4444-555555555555";

// Runs the full request sequence of a client and checks every answer.
// Each device connects from a loopback address of its own, as devices on a network do.
void RunClientSequence(int port, unsigned char seed, const std::string& package) {
    TestClient client(port, 10s, "127.0.1." + std::to_string(seed + 1));
    uint32_t session = client.OpenSession(MakeDeviceID(seed), "client");
    ASSERT_TRUE(client.Send(EncodeGamePadListRequest(session, 0)));
    Reply list = client.ReadReply();
    ASSERT_EQ(list.header.type, GamePadListReplyType);
    ASSERT_EQ(DecodeReplyValue(list.body), 2u);
    ASSERT_TRUE(client.Receive(2 * GamePadRecordSize));
    ASSERT_TRUE(client.Send(EncodeGamePadRequest({session, UUIDOf(OtherUUID)}, 0)));
    Reply data = client.ReadReply();
    ASSERT_EQ(data.header.type, GamePadDataReplyType);
    ASSERT_EQ(DecodeReplyValue(data.body), package.size());
    auto bytes = client.Receive(package.size());
    ASSERT_TRUE(bytes);
    ASSERT_EQ(std::string(bytes->begin(), bytes->end()), package);
    ASSERT_TRUE(client.Send(EncodeConfigurationListRequest(session, 0)));
    Reply names = client.ReadReply();
    ASSERT_EQ(names.header.type, ConfigurationListReplyType);
    ASSERT_TRUE(client.Receive(DecodeReplyValue(names.body) * NameRecordSize));
    ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({session, "<Default>"}, 0)));
    ASSERT_EQ(client.ReadReply().header.type, SelectConfigurationReplyType);
}

class Lifecycle : public ::testing::Test {
protected:
    TestFolders folders;
};

TEST_F(Lifecycle, StopWithNoClientEverConnected) {
    Watchdog watchdog(30s, "stopping an idle server");
    for (bool start : {false, true}) {
        auto server = folders.MakeServer();
        if (start) {
            server->Start();
        }
        server.reset();
    }
}

TEST_F(Lifecycle, StartTwiceStartsOneInputThreadAndOneAcceptThread) {
    Watchdog watchdog(30s, "starting twice");
    auto server = folders.MakeServer();
    const int before = CountThreads();
    server->Start();
    server->Start();
    EXPECT_EQ(CountThreads(), before + 2);
    TestClient client(server->GetControlPort());
    EXPECT_NE(client.OpenSession(MakeDeviceID(1)), 0u);
    server.reset();
    EXPECT_EQ(CountThreads(), before);
}

// A connection accepted just as the server stops may find that Stop has taken the list of
// connections before its thread began; it is closed, and the server stops cleanly.
TEST_F(Lifecycle, AConnectionAcceptedAsTheServerStopsIsClosed) {
    Watchdog watchdog(120s, "stopping while connections arrive");
    for (int round = 0; round < 100; ++round) {
        auto server = folders.MakeServer();
        server->Start();
        TestClient client(server->GetControlPort());
        ASSERT_TRUE(client.IsConnected());
        server.reset();
        EXPECT_TRUE(client.WaitClosed()) << "round " << round;
    }
}

TEST_F(Lifecycle, StopWithIdleClientsConnected) {
    Watchdog watchdog(30s, "stopping with idle clients");
    auto server = folders.MakeServer();
    server->Start();
    const int port = server->GetControlPort();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<TestClient>(port));
        EXPECT_NE(clients.back()->OpenSession(MakeDeviceID(static_cast<unsigned char>(i))), 0u);
    }
    // One more that connects but never says a word.
    clients.push_back(std::make_unique<TestClient>(port));
    server.reset();
    for (auto& client : clients) {
        EXPECT_TRUE(client->WaitClosed());
    }
}

// A client that asks for a large package and never reads it holds its session thread in a
// send; Stop must still end it.
TEST_F(Lifecycle, StopWithAClientMidTransfer) {
    Watchdog watchdog(30s, "stopping during a transfer");
    MakePackage(folders.GamePads() + "/big.gamepad", PackageText("Big", OtherUUID), 16 << 20);
    auto server = folders.MakeServer();
    server->Start();
    TestClient client(server->GetControlPort());
    uint32_t session = client.OpenSession(MakeDeviceID(1));
    ASSERT_TRUE(client.Send(EncodeGamePadRequest({session, UUIDOf(OtherUUID)}, 0)));
    ASSERT_EQ(client.ReadReply().header.type, GamePadDataReplyType);
    // Another client is served meanwhile.
    TestClient other(server->GetControlPort());
    EXPECT_NE(other.OpenSession(MakeDeviceID(2)), 0u);
    server.reset();
}

TEST_F(Lifecycle, AClientVanishingMidTransferEndsOnlyItsSession) {
    Watchdog watchdog(60s, "a vanishing client");
    MakePackage(folders.GamePads() + "/big.gamepad", PackageText("Big", OtherUUID), 4 << 20);
    auto server = folders.MakeServer();
    server->Start();
    const int port = server->GetControlPort();
    const int before = CountOpenDescriptors();
    for (int i = 0; i < 3; ++i) {
        TestClient client(port);
        uint32_t session = client.OpenSession(MakeDeviceID(1));
        ASSERT_TRUE(client.Send(EncodeGamePadRequest({session, UUIDOf(OtherUUID)}, 0)));
        ASSERT_EQ(client.ReadReply().header.type, GamePadDataReplyType);
        ASSERT_TRUE(client.Receive(1000));
    }
    // The server survived the broken pipes, closed those connections and still answers.
    EXPECT_TRUE(WaitFor([&] { return CountOpenDescriptors() <= before; }));
    TestClient after(port);
    EXPECT_NE(after.OpenSession(MakeDeviceID(2)), 0u);
}

TEST_F(Lifecycle, BindFailuresNameTheirCause) {
    auto first = folders.MakeServer();
    const int ports[] = {first->GetControlPort(), first->GetInputPort()};
    for (int port : ports) {
        ExpectError([&] { Server("127.0.0.1", port, folders.User(), folders.Share()); },
                    PortInUse(port));
    }
    ExpectError([&] { Server("", 0, folders.User(), folders.Share()); },
                "Could not listen on port 0: Failed to resolve hostname.");
}

TEST_F(Lifecycle, StartUpErrorsComeBeforeBinding) {
    std::filesystem::remove(folders.Share() + "/Default.gamepad");
    ExpectError([&] { Server("127.0.0.1", 0, folders.User(), folders.Share()); },
                "Could not open file " + folders.Share() + "/Default.gamepad.\n");
    SavedHome savedHome;
    unsetenv("HOME");
    ExpectError([&] { Server("127.0.0.1", 0); }, "Could not determine user's HOME directory.");
}

// A server stopped while clients were connected leaves its port in TIME_WAIT; the next one
// must still be able to listen on it.
TEST_F(Lifecycle, RestartOnThePortOfAServerThatHadClients) {
    Watchdog watchdog(30s, "restarting");
    auto server = folders.MakeServer();
    server->Start();
    const int port = server->GetControlPort();
    TestClient client(port);
    EXPECT_NE(client.OpenSession(MakeDeviceID(1)), 0u);
    server.reset();
    EXPECT_TRUE(client.WaitClosed());
    auto again = std::make_unique<Server>("127.0.0.1", port, folders.User(), folders.Share());
    EXPECT_EQ(again->GetControlPort(), port);
}

// Every connection that ended gives back its descriptor and its thread.
TEST_F(Lifecycle, ConnectionChurnLeavesNothingBehind) {
    Watchdog watchdog(240s, "connection churn");
    auto server = folders.MakeServer();
    const int threads = CountThreads();
    server->Start();
    const int port = server->GetControlPort();
    {
        TestClient warmUp(port);
        EXPECT_NE(warmUp.OpenSession(MakeDeviceID(1)), 0u);
    }
    // The input thread and the accept thread, once the warm-up session has ended.
    ASSERT_TRUE(WaitFor([&] { return CountThreads() == threads + 2; }));
    const int descriptors = CountOpenDescriptors();
    // Each cycle waits for its answer, so every connection has ended or been served before the
    // next one comes.
    for (int i = 0; i < 3000; ++i) {
        TestClient client(port);
        ASSERT_NE(client.OpenSession(MakeDeviceID(2)), 0u) << "cycle " << i;
    }
    TestClient last(port);
    EXPECT_NE(last.OpenSession(MakeDeviceID(3)), 0u);
    EXPECT_TRUE(WaitFor([&] { return CountOpenDescriptors() <= descriptors + 2; }))
        << CountOpenDescriptors() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(WaitFor([&] { return CountThreads() <= threads + 3; }))
        << CountThreads() << " threads, " << threads << " before";
}

TEST_F(Lifecycle, ManyClientsAtOnce) {
    Watchdog watchdog(240s, "many clients");
    const std::string path = folders.GamePads() + "/other.gamepad";
    MakePackage(path, PackageText("Other", OtherUUID), 30000);
    const std::string package = ReadFile(path);
    auto server = folders.MakeServer();
    server->Start();
    const int port = server->GetControlPort();
    const int clients = 60;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int round = 0; round < 3; ++round) {
                    RunClientSequence(port, static_cast<unsigned char>(i), package);
                }
                ++done;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "client " << i << ": " << error.what();
            }
        });
    }
    // Meanwhile the window's side of the registry is busy too.
    for (int i = 0; i < 20; ++i) {
        server->LoadGamePads();
        server->SetName("name " + std::to_string(i));
        server->SetMouseSpeed(i);
        std::vector<std::shared_ptr<Device>> devices;
        server->GetDevices(devices);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(done, clients);
    std::vector<std::shared_ptr<Device>> devices;
    server->GetDevices(devices);
    EXPECT_EQ(devices.size(), static_cast<std::size_t>(clients));
    for (const auto& device : devices) {
        EXPECT_TRUE(device->GetGamePad());
    }
}

} // namespace
