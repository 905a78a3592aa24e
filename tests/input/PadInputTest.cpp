#include "TestServer.h"

#include "InputHandler.h"
#include "SessionTable.h"
#include "RecordingInjector.h"
#include "RecordingPads.h"

#include "Datagrams.h"
#include "KeyNames.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using Events = std::vector<PadEvent>;

namespace {

ConfigurationValue Keys(int32_t a, int32_t b = NoKey, int32_t c = NoKey) {
    return {{a, b, c}};
}

PadEvent Key(uint16_t code, int32_t value) {
    return {EV_KEY, code, value};
}
PadEvent Abs(uint16_t code, int32_t value) {
    return {EV_ABS, code, value};
}

// Sessions of the built-in gamepad whose buttons hold controller outputs, driven through the
// handler without its loop, with controllers that record what they are sent.
class PadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // Button 8: A; 9: the left stick up and left; 10: the right trigger and the key "a".
        const std::vector<std::pair<int32_t, ConfigurationValue>> bindings = {
            {8, Keys(PadKey(PadOutput::A))},
            {9, Keys(PadKey(PadOutput::LeftStickUp), PadKey(PadOutput::LeftStickLeft))},
            {10, Keys(PadKey(PadOutput::RightTrigger), XK_a)},
        };
        fixture.StoreConfiguration("Pads", bindings);
        fixture.StoreConfiguration("DS2Key", bindings);
    }

    // Each player from an address of its own, as a few sessions fill an address's share.
    uint32_t Open() {
        return fixture.OpenPlayer(
            "Pads", [] {}, INADDR_LOOPBACK + opened++);
    }
    void Press(uint32_t session, int32_t button, int32_t state = 1) {
        auto bytes = EncodeButtonEvent({session, button, state});
        auto device = server.GetSessionTable().FindSessionDevice(session);
        handler.Handle(bytes.data(), ButtonEventSize,
                       htonl(device ? device->GetAddress() : INADDR_LOOPBACK));
    }
    uint32_t opened = 0;
    void Text(const std::string& text, uint32_t sender) {
        handler.Handle(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size()), htonl(sender));
    }
    // The controller names of the Devices window's rows, by session ID (0: a DS2Key sender).
    std::vector<std::pair<uint32_t, std::string>> PadNames() {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        std::vector<std::pair<uint32_t, std::string>> names;
        for (const SessionInfo& row : rows) {
            names.emplace_back(row.sessionID, row.padName);
        }
        return names;
    }

    RecordingPads pads;
    TestServer fixture{nullptr, Server::NoWebPort, pads.Maker()};
    Server& server = fixture.GetServer();
    RecordingInjector injector;
    InputHandler handler{server.GetInputParts(injector)};
};

TEST_F(PadInput, EachPlayerPlaysOnTheirOwnControllerAndKeysStayKeys) {
    const uint32_t first = Open();
    const uint32_t second = Open();
    Press(first, 8);
    Press(second, 9);
    Press(first, 10);
    Press(first, 8, 0);
    auto made = pads.GetPads();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].name, "Joyvane Pad 1");
    EXPECT_EQ(made[0].reports,
              (std::vector<Events>{{Key(BTN_A, 1)}, {Abs(ABS_RZ, 255)}, {Key(BTN_A, 0)}}));
    EXPECT_EQ(made[1].name, "Joyvane Pad 2");
    EXPECT_EQ(made[1].reports, (std::vector<Events>{{Abs(ABS_X, -32768), Abs(ABS_Y, -32768)}}));
    // Only the key goes to the display; a controller output is never typed as anything.
    EXPECT_EQ(injector.TakeEvents(),
              std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_a, 1)});
    EXPECT_EQ(PadNames(), (std::vector<std::pair<uint32_t, std::string>>{
                              {first, "Joyvane Pad 1"}, {second, "Joyvane Pad 2"}}));
}

TEST_F(PadInput, WithoutControllersTheOutputsAreDroppedAndEverythingElsePlays) {
    pads.FailWith("This user may not open /dev/uinput.");
    const uint32_t session = Open();
    Press(session, 10);
    Press(session, 8);
    Press(session, 10, 0);
    EXPECT_TRUE(pads.GetPads().empty());
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_a, 1),
                                                     RecordingInjector::KeyEvent(XK_a, 0)}));
    EXPECT_EQ(server.GetPadProblem(), "This user may not open /dev/uinput.");
    EXPECT_EQ(PadNames(), (std::vector<std::pair<uint32_t, std::string>>{{session, ""}}));
}

TEST_F(PadInput, ADS2KeyConsolePlaysOnAControllerOfItsOwnUntilBlocked) {
    const uint32_t sender = 0x7F000005;
    Text("/ba0", sender);
    Text("/bx0", sender);
    auto made = pads.GetPads();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].reports, (std::vector<Events>{{Key(BTN_A, 1)}, {Abs(ABS_RZ, 255)}}));
    EXPECT_EQ(PadNames(), (std::vector<std::pair<uint32_t, std::string>>{{0, "Joyvane Pad 1"}}));

    server.BlockDevice(sender, "DS2Key");
    handler.HandleQueued();
    made = pads.GetPads();
    EXPECT_EQ(made[0].reports.back(), (Events{Key(BTN_A, 0), Abs(ABS_RZ, 0)}));
    handler.Tick(PadBank::Clock::now() + PadBank::Linger, false);
    EXPECT_TRUE(pads.GetPads()[0].destroyed);
}

// A console switched off mid-press sends no release: after DS2KeyQuiet without a word its
// controller and keys let go, and it goes.
TEST_F(PadInput, ASilentDS2KeyConsoleLetsGoAfterAFewMinutes) {
    const uint32_t sender = 0x7F000006;
    const auto start = PadBank::Clock::now();
    Text("/bx0", sender);
    handler.Tick(start + InputHandler::DS2KeyQuiet - std::chrono::seconds(1), false);
    EXPECT_EQ(pads.GetPads().at(0).reports.size(), 1u);
    EXPECT_TRUE(injector.TakeEvents().size() == 1);
    const auto late = PadBank::Clock::now() + InputHandler::DS2KeyQuiet;
    handler.Tick(late, false);
    EXPECT_EQ(pads.GetPads()[0].reports.back(), (Events{Abs(ABS_RZ, 0)}));
    EXPECT_EQ(injector.TakeEvents(),
              std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_a, 0)});
    handler.Tick(late + PadBank::Linger, false);
    EXPECT_TRUE(pads.GetPads()[0].destroyed);
    EXPECT_EQ(PadNames(), (std::vector<std::pair<uint32_t, std::string>>{{0, ""}}));
}

// Two buttons of one player that hold one output: the output stays until both let go.
TEST_F(PadInput, AnOutputSharedByTwoHeldButtonsStaysUntilBothLetGo) {
    fixture.StoreConfiguration("Dpad",
                               {{0, Keys(PadKey(PadOutput::Up))},
                                {1, Keys(PadKey(PadOutput::Up), PadKey(PadOutput::Right))}});
    const uint32_t session = fixture.OpenPlayer("Dpad", [] {});
    Press(session, 0);
    Press(session, 1);
    Press(session, 1, 0);
    EXPECT_EQ(
        pads.GetPads().at(0).reports,
        (std::vector<Events>{{Abs(ABS_HAT0Y, -1)}, {Abs(ABS_HAT0X, 1)}, {Abs(ABS_HAT0X, 0)}}));
    Press(session, 0, 0);
    EXPECT_EQ(pads.GetPads()[0].reports.back(), (Events{Abs(ABS_HAT0Y, 0)}));
}

// A player who leaves lets go at once, and another's press comes right after, not after the
// kernel device's wait for its last events: that wait runs on the loop's clock.
TEST_F(PadInput, AnotherPlayersPressComesBeforeALeavingControllerGoes) {
    const uint32_t leaving = Open();
    const uint32_t staying = Open();
    Press(leaving, 8);
    Press(staying, 9);
    server.Disconnect(leaving);
    handler.HandleQueued();
    Press(staying, 8);
    auto made = pads.GetPads();
    EXPECT_EQ(made[0].reports.back(), Events{Key(BTN_A, 0)});
    EXPECT_EQ(made[1].reports.back(), Events{Key(BTN_A, 1)});
    EXPECT_FALSE(made[0].destroyed) << "the leaving device went before the other's press";
    handler.Tick(PadBank::Clock::now() + PadBank::Linger, false);
    EXPECT_TRUE(pads.GetPads()[0].destroyed);
}

// Forged DS2Key senders beyond the list and the controller limit, while a player presses:
// never more than MaxControllers devices at once, the player keeps theirs, and senders
// without a seat play the built-in gamepad's own keys.
TEST_F(PadInput, ForgedSendersNeverExceedTheControllersNorTakeAPlayersOwn) {
    const uint32_t player = Open();
    Press(player, 8);
    std::size_t keyPlayers = 0;
    for (uint32_t i = 1; i <= 94; ++i) {
        injector.TakeEvents();
        Text("/ba0", 0x0A000000 + i);
        handler.HandleQueued();
        const auto events = injector.TakeEvents();
        keyPlayers +=
            std::count(events.begin(), events.end(), RecordingInjector::KeyEvent(XK_Z, 1));
        Press(player, 8, i % 2);
        auto made = pads.GetPads();
        const auto alive = std::count_if(
            made.begin(), made.end(), [](const RecordingPads::Pad& pad) { return !pad.destroyed; });
        ASSERT_LE(static_cast<std::size_t>(alive), PadBank::MaxControllers) << i;
        EXPECT_EQ(made[0].reports.back(), Events{Key(BTN_A, i % 2)}) << i;
        handler.Tick(PadBank::Clock::now(), false);
    }
    EXPECT_GT(keyPlayers, 0u);
    EXPECT_FALSE(pads.GetPads()[0].destroyed);
}

// The seventeenth player gets no controller: they play the gamepad's own keys, the Devices
// window says why, and the keys they hold let go as they pressed them.
TEST_F(PadInput, TheSeventeenthPlayerPlaysTheGamepadsOwnKeys) {
    std::vector<uint32_t> players;
    for (std::size_t i = 0; i <= PadBank::MaxControllers; ++i) {
        players.push_back(Open());
        Press(players.back(), 8);
    }
    EXPECT_EQ(pads.GetPads().size(), PadBank::MaxControllers);
    // Button 8 is A, whose own key is "Z"; button 10 holds "a" as before, and the right
    // trigger becomes its own key "A".
    Press(players.back(), 10);
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_Z, 1),
                                                     RecordingInjector::KeyEvent(XK_a, 1),
                                                     RecordingInjector::KeyEvent(XK_A, 1)}));
    std::vector<SessionInfo> rows;
    server.GetSessions(rows);
    ASSERT_EQ(rows.size(), players.size());
    EXPECT_TRUE(rows.back().padTurnedAway);
    EXPECT_EQ(rows.back().padName, "");
    EXPECT_FALSE(rows.front().padTurnedAway);

    // A seat freed while held: the release still lets go of the keys.
    server.Disconnect(players.front());
    handler.HandleQueued();
    handler.Tick(PadBank::Clock::now() + PadBank::Linger, false);
    Press(players.back(), 8, 0);
    Press(players.back(), 10, 0);
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<RecordingInjector::Event>{RecordingInjector::KeyEvent(XK_Z, 0),
                                                     RecordingInjector::KeyEvent(XK_a, 0),
                                                     RecordingInjector::KeyEvent(XK_A, 0)}));
    // The next press gets the freed controller.
    Press(players.back(), 8);
    EXPECT_EQ(pads.GetPads().back().name, "Joyvane Pad 1");
    EXPECT_TRUE(injector.TakeEvents().empty());
}

// Each way a session ends: its controller lets go of everything and goes, the others stay.
struct Ending {
    const char* name;
    std::function<void(Server&, InputHandler&, uint32_t session)> end;
};

class PadEnding : public PadInput, public ::testing::WithParamInterface<Ending> {};

TEST_P(PadEnding, TheSessionsControllerLetsGoAndGoesAlone) {
    const uint32_t ended = Open();
    const uint32_t other = Open();
    Press(ended, 8);
    Press(ended, 9);
    Press(other, 8);
    GetParam().end(server, handler, ended);
    handler.HandleQueued();

    auto made = pads.GetPads();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].reports.back(), (Events{Key(BTN_A, 0), Abs(ABS_X, 0), Abs(ABS_Y, 0)}));
    const std::string name = GetParam().name;
    const bool serverStopped = name == "ServerStop";
    EXPECT_EQ(made[0].destroyed, serverStopped) << "a device goes after its last events";
    handler.Tick(PadBank::Clock::now() + PadBank::Linger, false);
    made = pads.GetPads();
    EXPECT_TRUE(made[0].destroyed);
    EXPECT_EQ(made[1].destroyed, serverStopped);
    EXPECT_EQ(made[1].reports.size(), serverStopped ? 2u : 1u) << "nothing else of the other's";
    if (serverStopped || name == "Evicted") {
        return;
    }
    // The freed number goes to the next player.
    const uint32_t next = Open();
    Press(next, 8);
    EXPECT_EQ(pads.GetPads().back().name, "Joyvane Pad 1");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PadEnding,
    ::testing::Values(
        Ending{"Replacement",
               [](Server& server, InputHandler&, uint32_t session) {
                   server.OpenSession(server.GetDeviceBySession(session)->GetID(), "again");
               }},
        Ending{"Disconnect",
               [](Server& server, InputHandler&, uint32_t session) { server.Disconnect(session); }},
        Ending{"PageClosed", [](Server& server, InputHandler&,
                                uint32_t session) { server.ConnectionClosed(session); }},
        Ending{"Blocked",
               [](Server& server, InputHandler&, uint32_t session) {
                   server.BlockDevice(server.GetDeviceBySession(session)->GetID(), "phone");
               }},
        Ending{"Evicted",
               [](Server& server, InputHandler&, uint32_t session) {
                   // Devices of its own address that played, each with its connection open,
                   // fill the address's share; the next one ends the session.
                   server.ControlConnectionClosed(session);
                   auto listed = [&] {
                       std::vector<SessionInfo> rows;
                       server.GetSessions(rows);
                       return std::any_of(rows.begin(), rows.end(), [&](const SessionInfo& row) {
                           return row.sessionID == session;
                       });
                   };
                   for (uint32_t n = 0; n < SessionTable::MaxSessionsPerAddress && listed(); ++n) {
                       DeviceID deviceID{0xEE};
                       std::memcpy(deviceID.data() + 4, &n, sizeof n);
                       const uint32_t filler = server.OpenSession(
                           deviceID, "filler", DeviceKind::App, INADDR_LOOPBACK, [] {});
                       server.GetDeviceBySession(filler)->RecordInput();
                   }
                   EXPECT_THROW(server.GetDeviceBySession(session), std::runtime_error);
               }},
        Ending{"ServerStop",
               [](Server&, InputHandler& handler, uint32_t) { handler.ReleaseAll(); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
