// The web port under attack on loopback, from many addresses of 127.0.0.0/8 at once: idle and
// half-sent connections, and more WebSockets than its budget, while a newcomer with the link
// loads what the page needs and plays.
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"
#include "WebTestClient.h"

#include "WebListener.h"
#include "WebPort.h"

#include "WebMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

std::string Loopback(int index) {
    return "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

class WebPortAttacks : public ::testing::Test {
protected:
    void SetUp() override {
        test.GetServer().Start();
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(web->IsListening()) << web->GetProblem();
        port = web->GetPort();
        secret = web->GetSecret();
    }

    int StatusOfGet(const std::string& target) {
        const std::string answer = WebTestClient::Get(port, target);
        return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : -1;
    }

    // A page that said Hello and was told Ready and its Status.
    bool Plays(WebTestClient& page, unsigned char device) {
        DeviceID id{};
        id.fill(device);
        if (!page.Upgrade("/ws?k=" + secret) ||
            !page.SendMessage(EncodeWebHello({id, UUID{}, "", "newcomer"}))) {
            return false;
        }
        const WebTestClient::Frame ready = page.ReadFrame();
        return !ready.payload.empty() && ready.payload[0] == WebReadyType &&
               page.ReadFrame().payload == EncodeWebStatus(WebStatus::Playing);
    }

    TestServer test{nullptr, 0};
    WebListener* web = test.GetServer().GetWebListener();
    int port = 0;
    std::string secret;
};

TEST_F(WebPortAttacks, IdleAndHalfSentConnectionsNeverKeepANewcomerOut) {
    std::vector<std::unique_ptr<TestClient>> attackers;
    // One address with far more idle connections than its share.
    for (int i = 0; i < 40; ++i) {
        attackers.push_back(std::make_unique<TestClient>(port, 10s, "127.0.0.2"));
    }
    // Many addresses, more than the total of requests in progress, each with a head it never
    // finishes.
    const std::string half = "GET /api/gamepads?k=" + secret + " HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 2 * static_cast<int>(WebPort::MaxRequests); ++i) {
        attackers.push_back(std::make_unique<TestClient>(port, 10s, Loopback(i + 10)));
        ASSERT_TRUE(attackers.back()->IsConnected()) << Loopback(i + 10);
        attackers.back()->Send(Bytes(half.begin(), half.end()));
    }
    EXPECT_EQ(StatusOfGet("/"), 200);
    EXPECT_EQ(StatusOfGet("/api/gamepads?k=" + secret), 200);
    WebTestClient newcomer(port);
    EXPECT_TRUE(Plays(newcomer, 1));
    ASSERT_TRUE(newcomer.SendMessage(EncodeWebHeartbeat()));
    EXPECT_EQ(newcomer.ReadFrame().payload, EncodeWebHeartbeatReply());
    // No connection outlives its unfinished head: each ends, with a 408 at most.
    for (auto& attacker : attackers) {
        while (auto bytes = attacker->Receive(1)) {
        }
        EXPECT_TRUE(attacker->WaitClosed());
    }
}

TEST_F(WebPortAttacks, WebSocketsHaveABudgetOfTheirOwnAndNeverKeepARequestOut) {
    std::vector<std::unique_ptr<WebTestClient>> pages;
    std::atomic<bool> done{false};
    std::mutex pagesLock;
    // Every page open is kept beating, so that none falls silent while the others open.
    std::thread heartbeats([&] {
        while (!done) {
            {
                std::lock_guard<std::mutex> guard(pagesLock);
                for (auto& page : pages) {
                    page->SendMessage(EncodeWebHeartbeat());
                }
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    const int perAddress = static_cast<int>(WebPort::MaxSocketsPerAddress);
    const int addresses = static_cast<int>(WebPort::MaxSockets) / perAddress;
    unsigned char device = 1;
    for (int a = 0; a < addresses; ++a) {
        for (int i = 0; i < perAddress; ++i) {
            auto page = std::make_unique<WebTestClient>(port, 10s, Loopback(a));
            ASSERT_TRUE(Plays(*page, device++)) << Loopback(a) << " " << i;
            std::lock_guard<std::mutex> guard(pagesLock);
            pages.push_back(std::move(page));
        }
        WebTestClient beyond(port, 10s, Loopback(a));
        EXPECT_FALSE(beyond.Upgrade("/ws?k=" + secret)) << "a page beyond its address's share";
        EXPECT_TRUE(beyond.GetResponse().starts_with("HTTP/1.1 503 ")) << beyond.GetResponse();
    }
    WebTestClient beyond(port, 10s, Loopback(addresses));
    EXPECT_FALSE(beyond.Upgrade("/ws?k=" + secret)) << "a page beyond the budget";
    EXPECT_TRUE(beyond.GetResponse().starts_with("HTTP/1.1 503 ")) << beyond.GetResponse();
    // The page's files and the gamepads still come.
    EXPECT_EQ(StatusOfGet("/"), 200);
    EXPECT_EQ(StatusOfGet("/api/gamepads?k=" + secret), 200);
    EXPECT_EQ(web->CountPlayers(), static_cast<int>(WebPort::MaxSockets));
    // A page that leaves makes room for the next.
    {
        std::lock_guard<std::mutex> guard(pagesLock);
        pages.pop_back();
    }
    EXPECT_TRUE(WaitFor([&] {
        WebTestClient next(port, 10s, Loopback(addresses));
        return Plays(next, 200);
    }));
    done = true;
    heartbeats.join();
}

} // namespace
