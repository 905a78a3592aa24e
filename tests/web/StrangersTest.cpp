// What a stranger on the network can do to the players of the real server, tried from several
// loopback addresses as other hosts of the LAN would: drive another device's session by
// datagram or control request, guess session IDs, crowd the session table.
#include "TestClient.h"
#include "WaitFor.h"
#include "WebServing.h"
#include "WebTestClient.h"

#include "RecordingInjector.h"
#include "SessionTable.h"
#include "WebListener.h"
#include "WebPort.h"
#include "Socket.h"

#include "Datagrams.h"
#include "Messages.h"
#include "KeyNames.h"
#include "WebMessages.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

    // A page from address that said Hello and got Ready; its session ID in session.
    std::unique_ptr<WebTestClient> OpenPage(const std::string& address, unsigned char seed,
                                            uint32_t* session = nullptr) {
        auto page = std::make_unique<WebTestClient>(port, 10s, address);
        EXPECT_TRUE(page->Upgrade("/ws?k=" + secret)) << page->GetResponse();
        EXPECT_TRUE(page->SendMessage(EncodeWebHello({Device(seed), {}, Bindings, "phone"})));
        const WebTestClient::Frame ready = page->ReadFrame();
        EXPECT_GE(ready.payload.size(), 6u);
        if (ready.payload.size() >= 6 && session != nullptr) {
            *session = ready.payload[2] | (ready.payload[3] << 8) | (ready.payload[4] << 16) |
                       (uint32_t(ready.payload[5]) << 24);
        }
        return page;
    }
    // The page is answered a heartbeat, whatever Status it is told first.
    static bool Beats(WebTestClient& page) {
        if (!page.SendMessage(EncodeWebHeartbeat())) {
            return false;
        }
        for (WebTestClient::Frame frame = page.ReadFrame(); frame.opcode == 2;
             frame = page.ReadFrame()) {
            if (frame.payload == EncodeWebHeartbeatReply()) {
                return true;
            }
        }
        return false;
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
    uint32_t pageSession = 0;
    auto page = OpenPage("127.0.0.4", 3, &pageSession);
    ASSERT_NE(pageSession, 0u);
    Host pageHost(server, "127.0.0.4");
    pageHost.Button(pageSession, AButton, true);
    stranger.Button(pageSession, AButton, true);
    EXPECT_EQ(UpToMarker(player, session), std::vector<Event>{});
    // The page's own input takes another road than datagrams: its release is waited for.
    ASSERT_TRUE(page->SendMessage(EncodeWebButton({AButton, true})));
    ASSERT_TRUE(page->SendMessage(EncodeWebButton({AButton, false})));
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

// One address gets a few WebSockets, whatever it tries; a page of another gets in. When every
// place is taken, a page that has not said Hello gives way to a newcomer, and pages that play
// keep theirs.
TEST_F(Strangers, PagesOfOneAddressCannotTakeEveryPlace) {
    std::vector<std::unique_ptr<WebTestClient>> crowd;
    int opened = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto socket = std::make_unique<WebTestClient>(port, 10s, "127.0.0.8");
        if (socket->Upgrade("/ws?k=" + secret)) {
            ++opened;
            crowd.push_back(std::move(socket));
        } else {
            EXPECT_TRUE(socket->GetResponse().starts_with("HTTP/1.1 503 ")) << attempt;
        }
    }
    EXPECT_EQ(opened, static_cast<int>(WebPort::MaxSocketsPerAddress));
    auto player = OpenPage("127.0.0.9", 1);
    EXPECT_TRUE(Beats(*player));
    crowd.clear();

    // Every place taken: 15 addresses of 4 pages that play, the player, and 3 silent pages.
    std::vector<std::unique_ptr<WebTestClient>> playing;
    for (unsigned char host = 0; host < 15; ++host) {
        for (unsigned char page = 0; page < WebPort::MaxSocketsPerAddress; ++page) {
            playing.push_back(
                OpenPage("127.0.1." + std::to_string(host + 1), 10 + host * 4 + page));
        }
    }
    std::vector<std::unique_ptr<WebTestClient>> silent;
    for (int page = 0; page < 3; ++page) {
        silent.push_back(std::make_unique<WebTestClient>(port, 10s, "127.0.2.1"));
        ASSERT_TRUE(silent.back()->Upgrade("/ws?k=" + secret));
    }
    // A newcomer takes the place of a silent page, which is told why.
    WebTestClient newcomer(port, 10s, "127.0.2.2");
    ASSERT_TRUE(newcomer.Upgrade("/ws?k=" + secret)) << newcomer.GetResponse();
    // The oldest of them; the others say Hello now, and every page plays.
    std::string reason;
    EXPECT_EQ(silent.front()->ReadCloseCode(&reason), 1013);
    EXPECT_EQ(reason, "Too many pages are open: a page that plays took this one's place.");
    ASSERT_TRUE(newcomer.SendMessage(EncodeWebHello({Device(200), {}, Bindings, "late"})));
    ASSERT_EQ(newcomer.ReadFrame().payload.at(0), WebReadyType);
    for (unsigned char page = 1; page < silent.size(); ++page) {
        ASSERT_TRUE(
            silent[page]->SendMessage(EncodeWebHello({Device(200 + page), {}, Bindings, "p"})));
        ASSERT_EQ(silent[page]->ReadFrame().payload.at(0), WebReadyType);
    }
    // A newcomer is refused then, and nobody loses a place.
    WebTestClient refused(port, 10s, "127.0.2.9");
    EXPECT_FALSE(refused.Upgrade("/ws?k=" + secret));
    EXPECT_TRUE(refused.GetResponse().starts_with("HTTP/1.1 503 ")) << refused.GetResponse();
    EXPECT_TRUE(Beats(*player));
    for (auto& page : playing) {
        ASSERT_TRUE(Beats(*page));
    }
    for (auto& page : silent) {
        if (page != silent.front()) {
            ASSERT_TRUE(Beats(*page));
        }
    }
}

// A page that floods input gets a few thousand messages a second through and is then closed,
// while its releases always count and another page's heartbeats are answered throughout.
TEST_F(Strangers, AFloodingPageIsBoundedAndOthersAreAnswered) {
    auto other = OpenPage("127.0.0.11", 2);
    auto flooder = OpenPage("127.0.0.10", 1);
    ASSERT_TRUE(Beats(*other));
    ASSERT_TRUE(Beats(*flooder));
    ASSERT_TRUE(flooder->SendMessage(EncodeWebButton({AButton, true})));
    ASSERT_TRUE(recording.WaitForEvents(1, 10000));
    EXPECT_EQ(recording.TakeEvents(), std::vector<Event>{Key(XK_a, 1)});

    // Past its budget the page's presses are dropped, and its release of A still counts.
    const auto started = std::chrono::steady_clock::now();
    const auto budget = static_cast<int>(WebListener::MaxMessagesPerSecond);
    Bytes burst;
    for (int tap = 0; tap < budget * 3 / 4; ++tap) {
        for (bool pressed : {true, false}) {
            const Bytes frame = WebTestClient::MaskedFrame(2, EncodeWebButton({BButton, pressed}));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
    }
    ASSERT_TRUE(flooder->Connection().Send(burst));
    ASSERT_TRUE(flooder->SendMessage(EncodeWebButton({AButton, false})));
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<Event> events = recording.GetEvents();
        return std::find(events.begin(), events.end(), Key(XK_a, 0)) != events.end();
    }));
    EXPECT_TRUE(Beats(*other));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::vector<Event> events = recording.TakeEvents();
    const auto taps = std::count(events.begin(), events.end(), Key(XK_b, 1));
    EXPECT_LE(taps, static_cast<long>(budget * (1 + seconds)) / 2 + 1);
    EXPECT_LT(taps, budget * 3 / 4);
    // Every press that came through was released.
    EXPECT_EQ(std::count(events.begin(), events.end(), Key(XK_b, 0)), taps);

    // A page that goes on is closed; the other page is answered between its messages.
    Bytes flood;
    for (int motion = 0; motion < 4 * budget; ++motion) {
        const Bytes frame = WebTestClient::MaskedFrame(2, EncodeWebMotion({1, 0}));
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 4; ++round) {
        flooder->Connection().Send(flood);
        EXPECT_TRUE(Beats(*other)) << round;
    }
    std::string reason;
    EXPECT_EQ(flooder->ReadCloseCode(&reason), 1008);
    EXPECT_EQ(reason, "Too many messages.");
    EXPECT_TRUE(Beats(*other));
}

} // namespace
