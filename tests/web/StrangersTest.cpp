// What a stranger on the network can do to the players of the real server, tried from several
// loopback addresses as other hosts of the LAN would: drive another device's session by
// datagram or control request, guess session IDs, crowd the session table.
#include "TestClient.h"
#include "WaitFor.h"
#include "WebServing.h"
#include "WebTestClient.h"

#include "RecordingInjector.h"
#include "SessionTable.h"
#include "Socket.h"

#include "Datagrams.h"
#include "Messages.h"
#include "KeyNames.h"
#include "WebMessages.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;
using Event = RecordingInjector::Event;

namespace {

// Buttons of the built-in gamepad as the configuration every device here plays with binds
// them; the last is the marker.
constexpr int32_t AButton = 0;
constexpr int32_t BButton = 1;
constexpr int32_t CButton = 2;
constexpr int32_t Marker = 3;
const char* const Bindings = "Strangers";

Event Key(int32_t keysym, int32_t value) {
    return RecordingInjector::KeyEvent(keysym, value);
}

DeviceID Device(unsigned char seed) {
    return DeviceID{seed, 0x57, 0x52};
}

// A host of the LAN: its control connection and its datagrams come from one loopback address.
class Host {
public:
    Host(Server& server, const std::string& address)
        : server(server), control(server.GetControlPort(), 10s, address) {
        udp.Bind(address, 0, true);
    }

    // A session of the device over this host's control connection, with the built-in gamepad.
    uint32_t Open(unsigned char seed) {
        const uint32_t session = control.OpenSession(Device(seed));
        auto device = server.GetDeviceBySession(session);
        device->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
        device->SetConfiguration(server.LoadConfiguration(Bindings));
        return session;
    }
    void Button(uint32_t session, int32_t button, bool press) {
        const auto bytes = EncodeButtonEvent({session, button, press ? 1 : 0});
        udp.SendTo(bytes.data(), ButtonEventSize, inet_addr("127.0.0.1"), server.GetInputPort());
    }
    void Motion(uint32_t session) {
        const auto bytes = EncodePointerMotion({session, 7, 7, 0});
        udp.SendTo(bytes.data(), PointerMotionSize, inet_addr("127.0.0.1"), server.GetInputPort());
    }
    TestClient& Control() { return control; }

private:
    Server& server;
    TestClient control;
    Socket udp;
};

class Strangers : public WebServing {
protected:
    void SetUp() override {
        WebServing::SetUp();
        test.StoreConfiguration(Bindings, {{AButton, {{XK_a, NoKey, NoKey}}},
                                           {BButton, {{XK_b, NoKey, NoKey}}},
                                           {CButton, {{XK_c, NoKey, NoKey}}},
                                           {Marker, {{XK_m, NoKey, NoKey}}}});
    }

    // Everything injected before the marker, a tap by the host's session: whatever the input
    // thread was sent before it has been handled.
    std::vector<Event> UpToMarker(Host& host, uint32_t session) {
        host.Button(session, Marker, true);
        host.Button(session, Marker, false);
        std::vector<Event> events;
        EXPECT_TRUE(WaitFor([&] {
            for (const Event& event : recording.TakeEvents()) {
                events.push_back(event);
            }
            return !events.empty() && events.back() == Key(XK_m, 0);
        })) << events.size()
            << " events";
        std::erase_if(events, [](const Event& event) {
            return event == Key(XK_m, 1) || event == Key(XK_m, 0);
        });
        return events;
    }

    Server& server = test.GetServer();
    RecordingInjector& recording = *test.GetRecording();
};

TEST_F(Strangers, ASessionTakesInputOnlyFromWhereItWasOpened) {
    Host player(server, "127.0.0.2");
    Host stranger(server, "127.0.0.3");
    const uint32_t session = player.Open(1);
    stranger.Open(2);
    player.Button(session, AButton, true);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{Key(XK_a, 1)});

    // The stranger knows the ID: its presses, releases and motion in it do nothing, and the
    // player's row is not credited with them.
    const auto lastInput = server.GetDeviceBySession(session)->GetLastInput();
    stranger.Button(session, BButton, true);
    stranger.Button(session, AButton, false);
    stranger.Motion(session);
    Host quiet(server, "127.0.0.7");
    const uint32_t quietSession = quiet.Open(4);
    EXPECT_EQ(UpToMarker(quiet, quietSession), std::vector<Event>{});
    EXPECT_EQ(server.GetDeviceBySession(session)->GetLastInput(), lastInput);
    // The player's own release still counts.
    player.Button(session, AButton, false);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{Key(XK_a, 0)});

    // A page's session takes input from its WebSocket alone, not even by datagram from the
    // page's own address.
    WebTestClient page(port, 10s, "127.0.0.4");
    ASSERT_TRUE(page.Upgrade("/ws?k=" + secret)) << page.GetResponse();
    ASSERT_TRUE(page.SendMessage(EncodeWebHello({Device(3), {}, Bindings, "phone"})));
    const WebTestClient::Frame ready = page.ReadFrame();
    ASSERT_GE(ready.payload.size(), 6u);
    ASSERT_EQ(ready.payload[0], WebReadyType);
    const uint32_t pageSession = ready.payload[2] | (ready.payload[3] << 8) |
                                 (ready.payload[4] << 16) | (uint32_t(ready.payload[5]) << 24);
    Host pageHost(server, "127.0.0.4");
    pageHost.Button(pageSession, AButton, true);
    stranger.Button(pageSession, AButton, true);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{});
    // The page's own input takes another road than datagrams: its release is waited for.
    ASSERT_TRUE(page.SendMessage(EncodeWebButton({AButton, true})));
    ASSERT_TRUE(page.SendMessage(EncodeWebButton({AButton, false})));
    EXPECT_TRUE(recording.WaitForEvents(2, 10000));
    EXPECT_EQ(recording.TakeEvents(), (std::vector<Event>{Key(XK_a, 1), Key(XK_a, 0)}));
}

// A sender that keeps naming sessions not its own is muted for a while: its presses are
// dropped unread, its releases still count, and the players of other addresses go on.
TEST_F(Strangers, GuessedSessionIDsCostThePlayersNothing) {
    Host player(server, "127.0.0.2");
    Host guesser(server, "127.0.0.5");
    const uint32_t session = player.Open(1);
    const uint32_t own = guesser.Open(2);
    guesser.Button(own, AButton, true);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{Key(XK_a, 1)});

    std::mt19937 random(20261218);
    std::vector<Event> expected;
    for (int round = 0; round < 50; ++round) {
        for (int guess = 0; guess < 200; ++guess) {
            guesser.Button(static_cast<uint32_t>(random()), BButton, true);
        }
        // The player between the guesses: every tap counts.
        player.Button(session, BButton, true);
        player.Button(session, BButton, false);
        expected.push_back(Key(XK_b, 1));
        expected.push_back(Key(XK_b, 0));
    }
    // Muted: the guesser's own press is dropped, its release of what it holds is not.
    guesser.Button(own, CButton, true);
    guesser.Button(own, AButton, false);
    expected.push_back(Key(XK_a, 0));
    EXPECT_EQ(UpToMarker(player, session), expected);
    // Once the mute has passed, the guesser's own session plays again.
    EXPECT_TRUE(WaitFor(
        [&] {
            guesser.Button(own, CButton, true);
            guesser.Button(own, CButton, false);
            return UpToMarker(player, session) == (std::vector<Event>{Key(XK_c, 1), Key(XK_c, 0)});
        },
        5s));
}

// One address opening a thousand sessions keeps a few of them; an app of another address,
// whose control connection has ended as the protocol allows, plays on throughout.
TEST_F(Strangers, OneAddressCannotCrowdOutAnotherAddresssPlayer) {
    Host player(server, "127.0.0.2");
    const uint32_t session = player.Open(1);
    player.Button(session, AButton, true);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{Key(XK_a, 1)});
    player.Control().Close();
    EXPECT_TRUE(WaitFor([&] {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        return rows.size() == 1 && !rows[0].connected;
    }));

    TestClient crowd(server.GetControlPort(), 10s, "127.0.0.6");
    for (unsigned number = 0; number < 1000; ++number) {
        DeviceID device{};
        device[0] = 0xC0;
        device[1] = static_cast<unsigned char>(number);
        device[2] = static_cast<unsigned char>(number >> 8);
        ASSERT_NE(crowd.OpenSession(device, "crowd"), 0u) << number;
        if (number % 100 == 0) {
            player.Button(session, AButton, false);
            player.Button(session, AButton, true);
        }
    }
    std::vector<Event> expected;
    for (int tap = 0; tap < 10; ++tap) {
        expected.push_back(Key(XK_a, 0));
        expected.push_back(Key(XK_a, 1));
    }
    EXPECT_EQ(UpToMarker(player, session), expected);
    std::vector<SessionInfo> rows;
    server.GetSessions(rows);
    EXPECT_EQ(rows.size(), 1 + SessionTable::MaxSessionsPerAddress);
    EXPECT_EQ(rows.front().sessionID, session);
}

} // namespace
