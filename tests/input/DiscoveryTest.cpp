/*
 * Checks how the server answers discovery probes: what a reply holds, which probes get none, and
 * how many replies a flood earns. The fixture tests send real datagrams over loopback from prober
 * to the server's input port and read the answers on listener, which is bound to the fixed
 * discovery port. Where a test counts replies, a button event sent after the probes marks the
 * point at which they have all been handled. The last test calls the limiter directly with times
 * it makes up, so it needs neither sockets nor waiting.
 */
#include "TestServer.h"

#include "DiscoveryLimiter.h"

#include "Datagrams.h"
#include "MessageHeader.h"
#include "Socket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;

namespace {

const uint32_t loopback = inet_addr("127.0.0.1");

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bound before the server starts and before any probe is sent, since a reply to a port
        // without a socket would be lost.
        listener.Bind("127.0.0.1", DiscoveryReplyPort, true);
        prober.Bind("127.0.0.1", 0, true);
        fixture.GetServer().Start();
    }
    void Probe(uint32_t magic) {
        auto probe = EncodeDiscoveryProbe(magic);
        prober.SendTo(probe.data(), DiscoveryProbeSize, loopback,
                      fixture.GetServer().GetInputPort());
    }
    // The next datagram on socket within five seconds; empty when none came.
    static std::vector<unsigned char> Receive(Socket& socket, int timeoutMs = 5000) {
        // Splits milliseconds into seconds and microseconds: 5000 gives {5, 0} and 250 gives {0,
        // 250000}. Zero only polls for what has already arrived.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (!socket.WaitReadable(&timeout)) {
            return {};
        }
        std::vector<unsigned char> bytes(DatagramCapacity);
        uint32_t sender = 0;
        int length = socket.RecvFrom(bytes.data(), static_cast<int>(bytes.size()), sender);
        // A failed or zero-length receive also ends up empty, so callers can't tell it from a
        // timeout.
        bytes.resize(length > 0 ? length : 0);
        return bytes;
    }

    TestServer fixture;
    Socket listener;
    Socket prober;
};

TEST_F(DiscoveryTest, ProbeIsAnsweredAtTheDiscoveryPort) {
    fixture.GetServer().SetName("Desk");
    // Taken on both sides of the exchange, so the reply's timestamp must lie between them, ends
    // included.
    uint64_t before = CurrentTimestamp();
    Probe(DiscoveryMagic);
    std::vector<unsigned char> reply = Receive(listener);
    uint64_t after = CurrentTimestamp();
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(DiscoveryReplySize));
    MessageHeader header = MessageHeader::Decode(reply.data());
    EXPECT_EQ(header.type, 7u);
    // The 36 bytes after the 16-byte header are four bytes and a 32-byte name field, 52 in all.
    EXPECT_EQ(header.length, 36u);
    EXPECT_GE(header.timestamp, before);
    EXPECT_LE(header.timestamp, after);
    const unsigned char rest[] = {0, 0, 0, 1, 'D', 'e', 's', 'k'};
    EXPECT_EQ(std::memcmp(reply.data() + 16, rest, sizeof rest), 0);
    // "Desk" fills bytes 20 to 23; the other 28 bytes of the name field must be zero.
    EXPECT_EQ(std::vector<unsigned char>(reply.begin() + 24, reply.end()),
              std::vector<unsigned char>(28, 0));
    // Nothing went back to the port the probe came from.
    EXPECT_TRUE(Receive(prober, 0).empty());
}

TEST_F(DiscoveryTest, WrongMagicGetsNoReply) {
    // The session needs a gamepad, or button 8 would inject nothing and the wait below would time
    // out.
    uint32_t session = fixture.OpenSession(true);
    Probe(0x1189AF81);
    Probe(0);
    Probe(DiscoveryMagic);
    // The loop handles datagrams in order: once this event is injected, every reply that the
    // probes before it earned has been sent.
    auto event = EncodeButtonEvent({session, 8, 1});
    prober.SendTo(event.data(), ButtonEventSize, loopback, fixture.GetServer().GetInputPort());
    ASSERT_TRUE(fixture.GetRecording()->WaitForEvents(1, 5000));
    EXPECT_EQ(Receive(listener).size(), static_cast<std::size_t>(DiscoveryReplySize));
    EXPECT_TRUE(Receive(listener, 0).empty());
}

TEST_F(DiscoveryTest, LongNamesAreCutTo31Bytes) {
    // 40 characters, of which the reply keeps the first 31, up to "u", in bytes 20 to 50. Byte 51
    // stays zero to end the name.
    const std::string name = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    fixture.GetServer().SetName(name);
    Probe(DiscoveryMagic);
    std::vector<unsigned char> reply = Receive(listener);
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(DiscoveryReplySize));
    EXPECT_EQ(std::string(reply.begin() + 20, reply.begin() + 51), name.substr(0, 31));
    EXPECT_EQ(reply[51], 0);
}

TEST_F(DiscoveryTest, AFloodOfProbesGetsAFewReplies) {
    const uint32_t session = fixture.OpenSession(true);
    // Started before the first probe and read after the marker event, so the measured time covers
    // all the refilling that could have earned a reply.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        Probe(DiscoveryMagic);
    }
    auto event = EncodeButtonEvent({session, 8, 1});
    prober.SendTo(event.data(), ButtonEventSize, loopback, fixture.GetServer().GetInputPort());
    ASSERT_TRUE(fixture.GetRecording()->WaitForEvents(1, 5000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int replies = 0;
    while (!Receive(listener, 0).empty()) {
        ++replies;
    }
    // A burst of one second's worth, and what refilled while the probes were handled.
    EXPECT_GE(replies, static_cast<int>(DiscoveryLimiter::PerSourcePerSecond));
    // Rounding up leaves room for slow machines: 0.02 seconds allows two seconds' worth of
    // replies, 1.3 seconds allows three.
    EXPECT_LE(replies,
              static_cast<int>(DiscoveryLimiter::PerSourcePerSecond * (1 + std::ceil(seconds))));
}

TEST(DiscoveryLimiter, RepliesAreBoundedPerSourceAndInTotal) {
    using Clock = DiscoveryLimiter::Clock;
    const Clock::time_point start{};
    // The probes are sent once, and again after the delay if it isn't zero; allowed is the sum
    // over both rounds.
    struct Case {
        const char* what;
        int sources;
        int probesEach;
        std::chrono::milliseconds later;
        int allowed;
    };
    const int perSource = static_cast<int>(DiscoveryLimiter::PerSourcePerSecond);
    const int total = static_cast<int>(DiscoveryLimiter::TotalPerSecond);
    // Each round asks for more than the limit grants, so the sums show the burst plus the refill.
    // A quarter second earns one source a single whole reply, as fractions don't count.
    const std::vector<Case> cases = {
        {"one source at once", 1, 20, std::chrono::milliseconds(0), perSource},
        {"one source, a second later", 1, 20, std::chrono::milliseconds(1000), 2 * perSource},
        {"one source, a quarter second later", 1, 20, std::chrono::milliseconds(250),
         perSource + 1},
        {"many sources at once", 200, 1, std::chrono::milliseconds(0), total},
        {"many sources, half a second later", 200, 2, std::chrono::milliseconds(500),
         total + total / 2},
    };
    for (const Case& c : cases) {
        // A new limiter for each case, so that no case starts with an allowance already spent.
        DiscoveryLimiter limiter;
        int allowed = 0;
        for (const Clock::time_point now :
             {start + std::chrono::seconds(1000), start + std::chrono::seconds(1000) + c.later}) {
            for (int probe = 0; probe < c.probesEach; ++probe) {
                // Sources take turns within each probe round, and numbering starts at 1, so
                // address 0 is not used.
                for (int source = 0; source < c.sources; ++source) {
                    allowed += limiter.Allow(static_cast<uint32_t>(source + 1), now) ? 1 : 0;
                }
            }
            if (c.later.count() == 0) {
                break;
            }
        }
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }
}

} // namespace
