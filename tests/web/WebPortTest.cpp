// The web port under attack on loopback, from many addresses of 127.0.0.0/8 at once: idle and
// half-sent connections, more WebSockets than its budget, frames declaring 1 GiB and a page that
// never reads, while a newcomer with the link loads what the page needs and plays.
#include "ProcessCounts.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"
#include "WebServing.h"
#include "WebTestClient.h"

#include "WebListener.h"
#include "WebPort.h"

#include "WebMessages.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

// Button 8 of the built-in gamepad types "Z".
constexpr uint8_t ZButton = 8;

std::string Loopback(int index) {
    return "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

class WebPortAttacks : public WebServing {
protected:
    int StatusOfGet(const std::string& target) {
        return StatusOf(WebTestClient::Get(port, target));
    }

    // A page that said Hello and was told Ready and its Status.
    bool Plays(WebTestClient& page, unsigned char device) {
        return WebServing::Plays(page, device, "newcomer");
    }
};

// A handler that answers nothing, for the port's own life.
class SilentHandler : public WebPort::Handler {
public:
    Answer Request(const HttpRequest&, bool) override { return {"HTTP/1.1 404 Not Found\r\n\r\n"}; }
    std::shared_ptr<SSL_CTX> TlsContext() override { return nullptr; }
    void Opened(uint64_t, uint32_t, const HttpRequest&) override {}
    void Message(uint64_t, int, bool, const Bytes&) override {}
    void Ended(uint64_t) override {}
    bool IsPreferred(uint64_t) override { return true; }
};

// Other threads send to the port at any time, stopped or not: its wake-up descriptor lives as
// long as the port, so that no late send can write into a descriptor that took its number.
TEST(WebPortLife, TheWakeUpDescriptorLivesAsLongAsThePort) {
    const int before = CountOpenDescriptors();
    SilentHandler handler;
    {
        WebPort port(handler);
        for (int round = 0; round < 3; ++round) {
            port.Start("127.0.0.1", 0);
            port.Stop();
            EXPECT_EQ(CountOpenDescriptors(), before + 1) << "after stop " << round;
            int reused[2];
            ASSERT_EQ(pipe2(reused, O_NONBLOCK), 0);
            port.Send(1, Bytes{1, 2, 3});
            port.Close(1, 1000, "late");
            char got = 0;
            EXPECT_EQ(read(reused[0], &got, 1), -1) << "a late send reached a reused descriptor";
            close(reused[0]);
            close(reused[1]);
        }
    }
    EXPECT_EQ(CountOpenDescriptors(), before);
}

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

// A browser opens its next connection before the server has seen it close the last: answered
// connections that linger never keep the same address's next request out.
TEST_F(WebPortAttacks, AnsweredConnectionsGiveWayToTheSameAddresssNextRequest) {
    const std::string request =
        "GET /?k=" + secret + " HTTP/1.1\r\n" + WebTestClient::HostHeader(port) + "\r\n";
    std::vector<std::unique_ptr<TestClient>> answered;
    for (std::size_t i = 0; i < 2 * WebPort::MaxRequestsPerAddress; ++i) {
        answered.push_back(std::make_unique<TestClient>(port, 10s, "127.0.0.1"));
        ASSERT_TRUE(answered.back()->Send(Bytes(request.begin(), request.end())));
        const std::optional<Bytes> status = answered.back()->Receive(12);
        ASSERT_TRUE(status.has_value()) << "request " << i;
        EXPECT_EQ(std::string(status->begin(), status->end()), "HTTP/1.1 200") << "request " << i;
    }
    EXPECT_EQ(StatusOfGet("/"), 200);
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

// Four pages each declare a frame of 1 GiB: each is closed by the header alone, and the frame's
// body then meets a closed connection, never the server's memory.
TEST_F(WebPortAttacks, FramesDeclaringAGibibyteAreClosedByTheirHeaderWithMemoryFlat) {
    const Bytes header = {0x82, 0xFF, 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4};
    const Bytes body(1 << 20, 0x55);
    constexpr int MostMiB = 64;
    const long before = ResidentKiB();
    for (int i = 0; i < 4; ++i) {
        WebTestClient page(port, 10s, Loopback(i));
        ASSERT_TRUE(page.Upgrade("/ws?k=" + secret));
        ASSERT_TRUE(page.Connection().Send(header));
        EXPECT_EQ(page.ReadCloseCode(), 1009) << "page " << i;
        int sentMiB = 0;
        while (sentMiB < MostMiB && page.Connection().Send(body)) {
            ++sentMiB;
        }
        EXPECT_LT(sentMiB, MostMiB) << "page " << i;
    }
    EXPECT_LT(ResidentKiB() - before, 16 * 1024);
}

// A page that never reads what it is sent, flooding pings whose pongs pile up, is closed; the
// port waits for it at no time: meanwhile a silent page's held key is released and its page
// closed, and a beating page has every heartbeat answered.
TEST_F(WebPortAttacks, APageThatNeverReadsIsClosedAndNobodyWaitsForIt) {
    RecordingInjector& recording = *test.GetRecording();
    WebTestClient silent(port, 10s, Loopback(1));
    ASSERT_TRUE(Plays(silent, 1));
    ASSERT_TRUE(silent.SendMessage(EncodeWebButton({ZButton, true})));
    ASSERT_TRUE(recording.WaitForEvents(1, 10000));
    EXPECT_EQ(recording.TakeEvents(),
              std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_Z, 1)});

    WebTestClient deaf(port, 10s, Loopback(2));
    ASSERT_TRUE(Plays(deaf, 2));
    const Bytes pings = WebTestClient::UnreadFlood(500);
    constexpr std::size_t MostBytes = 64u << 20;
    std::size_t flooded = 0;
    int floodError = 0;
    std::thread flood([&] {
        while (flooded < MostBytes && deaf.Connection().Send(pings)) {
            flooded += pings.size();
        }
        floodError = errno;
    });

    WebTestClient beating(port, 10s, Loopback(3));
    EXPECT_TRUE(Plays(beating, 3));
    for (int answered = 0; !recording.WaitForEvents(1, 100) && answered < 100; ++answered) {
        if (!beating.SendMessage(EncodeWebHeartbeat()) ||
            beating.ReadFrame().payload != EncodeWebHeartbeatReply()) {
            ADD_FAILURE() << "heartbeat " << answered << " not answered";
            break;
        }
    }
    EXPECT_EQ(recording.TakeEvents(),
              std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_Z, 0)});
    EXPECT_EQ(silent.ReadCloseCode(), 1001);
    flood.join();
    // Cut by the server, not a send that timed out on a server that stopped reading.
    EXPECT_LT(flooded, MostBytes);
    EXPECT_TRUE(floodError == ECONNRESET || floodError == EPIPE) << std::strerror(floodError);
    ASSERT_TRUE(beating.SendMessage(EncodeWebHeartbeat()));
    EXPECT_EQ(beating.ReadFrame().payload, EncodeWebHeartbeatReply());
}

} // namespace
