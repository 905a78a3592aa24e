/*
 * Feeds seeded random datagrams to the input code and checks that only permitted events come out,
 * that held input is let go and that discovery probes still get a reply. DatagramMaker shapes the
 * bytes, while the fixture gathers the key codes that the session's gamepad and the DS2Key
 * bindings may produce, for ExpectAllowed to compare with what was recorded. One test calls the
 * handler directly, so each datagram can be matched with its own events and reply. The other
 * floods the running server through a socket and looks only at the outcome.
 */
#include "TestServer.h"

#include "InputHandler.h"
#include "RecordingInjector.h"

#include "ByteOrder.h"
#include "Datagrams.h"
#include "KeyNames.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using Event = RecordingInjector::Event;

namespace {

const uint32_t loopback = inet_addr("127.0.0.1");

// Random datagrams of every length and type, aimed now and then at a real session, the
// DS2Key commands or the discovery magic, so that every path is taken.
class DatagramMaker {
public:
    DatagramMaker(uint32_t session, unsigned seed) : session(session), random(seed) {}

    struct Made {
        std::vector<unsigned char> bytes;
        bool validSession = false;
    };

    // Starts from 0 to 72 random bytes and overwrites a field only where the length has room for
    // it, so short and cut-off datagrams stay in the mix.
    Made Next() {
        Made made;
        made.bytes.resize(random() % 73);
        for (unsigned char& byte : made.bytes) {
            byte = static_cast<unsigned char>(random());
        }
        std::size_t size = made.bytes.size();
        unsigned char* data = made.bytes.data();
        if (size >= 8 && random() % 4 != 0) {
            // 6 is listed twice, so it is drawn in 2 of 7 cases; a quarter of these datagrams skip
            // this and keep a random type.
            static constexpr uint32_t types[] = {0, 6, 6, 14, 15, 7, 16};
            PutUInt32(data, types[random() % std::size(types)]);
        }
        if (size >= 20 && random() % 2 == 0) {
            PutUInt32(data + 16, random() % 2 ? session : DiscoveryMagic);
        }
        if (size >= 28 && random() % 2 == 0) {
            // Casting before subtracting lets the value go negative: a remainder of 1 becomes -3.
            // The range is -4 to 19 here and -1 to 1 in the next field.
            PutInt32(data + 20, static_cast<int32_t>(random() % 24) - 4);
            PutInt32(data + 24, static_cast<int32_t>(random() % 3) - 1);
        }
        if (size >= 1 && size < 16 && random() % 2 == 0) {
            static const char* commands[] = {"/du", "/dr", "/dd", "/dl", "/ba", "/bx", "/be"};
            const char* command = commands[random() % std::size(commands)];
            // A datagram of one or two bytes gets only the start of a command.
            for (std::size_t i = 0; i < size && i < 3; ++i) {
                data[i] = static_cast<unsigned char>(command[i]);
            }
            if (size >= 4) {
                data[3] = random() % 2 ? '0' : '1';
            }
        }
        // Read back from the finished bytes, since the field may hold the session, the discovery
        // magic or random data.
        made.validSession = size >= 20 && GetUInt32(data + 16) == session;
        return made;
    }

private:
    uint32_t session;
    std::mt19937 random;
};

class RobustnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = fixture.OpenSession(true);
        fixture.StoreConfiguration("DS2Key", {{8, {{LeftButtonKey, 0x61, MouseUpKey}}}});
        auto gamePad = fixture.GetServer().LoadGamePad(TestServer::BuiltInUUID());
        for (int button = 0; button < gamePad->GetNumButtons(); ++button) {
            for (int32_t key : gamePad->GetButton(button).keys) {
                allowedKeys.insert(key);
            }
        }
        // The DS2Key path sends every bound code as a keysym.
        allowedKeys.insert({LeftButtonKey, 0x61, MouseUpKey});
    }

    // Every event is one the gamepad or the DS2Key bindings allow.
    void ExpectAllowed(const std::vector<Event>& events) {
        for (const Event& event : events) {
            if (event.kind == Event::Key) {
                ASSERT_TRUE(allowedKeys.count(event.code)) << event.code;
            } else {
                // Code -1 is pointer movement; 0 to 2 are buttons, which must carry no movement.
                ASSERT_GE(event.code, -1);
                ASSERT_LE(event.code, 2);
                if (event.code != -1) {
                    ASSERT_EQ(event.dx, 0);
                    ASSERT_EQ(event.dy, 0);
                }
            }
        }
    }

    TestServer fixture;
    uint32_t session = 0;
    std::set<int32_t> allowedKeys;
};

TEST_F(RobustnessTest, RandomDatagramsInjectOnlyWhatTheyMay) {
    RecordingInjector injector;
    InputHandler handler(fixture.GetServer().GetInputParts(injector));
    // The fixed seed repeats the same draws on each run, so a failing round can be reached again.
    DatagramMaker maker(session, 20240611);
    // Keyed by kind as well as code, so a key and a pointer button with the same number stay
    // apart.
    std::map<std::pair<int, int32_t>, bool> down;
    for (int round = 0; round < 300000; ++round) {
        DatagramMaker::Made made = maker.Next();
        const unsigned char* data = made.bytes.data();
        int length = static_cast<int>(made.bytes.size());
        auto reply = handler.Handle(data, length, htonl(INADDR_LOOPBACK));
        bool probe = length >= 20 && GetUInt32(data) == 0 && GetUInt32(data + 16) == DiscoveryMagic;
        ASSERT_EQ(reply.has_value(), probe) << "round " << round;
        std::vector<Event> events = injector.TakeEvents();
        bool text = length > 0 && length < 16 && data[0] == '/';
        // Without the session's ID or a leading slash in a short datagram, nothing may be
        // injected.
        if (!made.validSession && !text) {
            ASSERT_TRUE(events.empty()) << "round " << round;
        }
        ExpectAllowed(events);
        if (round % 16 == 0 && handler.IsHolding()) {
            handler.Accelerate();
            handler.Repeat();
            ExpectAllowed(injector.TakeEvents());
        }
        for (const Event& event : events) {
            if (event.kind == Event::Key || event.code != -1) {
                bool pressed = event.kind == Event::Key ? event.value > 0 : event.value != 0;
                down[{event.kind, event.code}] = pressed;
            }
        }
    }
    handler.ReleaseAll();
    for (const Event& event : injector.TakeEvents()) {
        // Whatever ReleaseAll sends can only clear an entry, so one still true was pressed and
        // never released.
        down[{event.kind, event.code}] = false;
    }
    for (const auto& [key, pressed] : down) {
        EXPECT_FALSE(pressed) << "still down: " << key.second;
    }
}

TEST_F(RobustnessTest, LoopSurvivesRandomDatagramsAndStillAnswers) {
    Server& server = fixture.GetServer();
    server.Start();
    Socket listener;
    // Bound before the flood, because random probes can already draw replies to this port.
    listener.Bind("127.0.0.1", DiscoveryReplyPort, true);
    Socket sender;
    sender.Bind("127.0.0.1", 0, true);
    DatagramMaker maker(session, 8990);
    for (int round = 0; round < 20000; ++round) {
        DatagramMaker::Made made = maker.Next();
        sender.SendTo(made.bytes.data(), static_cast<int>(made.bytes.size()), loopback,
                      server.GetInputPort());
    }
    // Probes may have been answered during the flood; the next reply must come all the same.
    auto probe = EncodeDiscoveryProbe();
    std::vector<unsigned char> reply(DatagramCapacity);
    bool answered = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        // Sent again on each attempt, as UDP may drop a datagram.
        sender.SendTo(probe.data(), DiscoveryProbeSize, loopback, server.GetInputPort());
        // Waits up to 200 ms for the first datagram, then the zero timeout takes only those
        // already queued.
        timeval timeout{0, 200000};
        while (listener.WaitReadable(&timeout)) {
            uint32_t from = 0;
            answered =
                listener.RecvFrom(reply.data(), DatagramCapacity, from) == DiscoveryReplySize;
            timeout = {0, 0};
        }
    }
    EXPECT_TRUE(answered);
    ExpectAllowed(fixture.GetRecording()->GetEvents());
}

} // namespace
