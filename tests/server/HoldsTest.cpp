// What sessions hold, against a model: seeded random sequences of presses, repeated presses,
// lost releases and re-taps from several sessions on keys, mouse buttons and pointer directions
// shared between buttons and sessions, while sessions are replaced, disconnected, evicted and
// blocked, pages close, control connections end and the ask-first box is toggled. After every step
// the desktop has down exactly what some live session holds; in the end, nothing.
#include "TestServer.h"

#include "InputHandler.h"
#include "InputQueue.h"
#include "RecordingInjector.h"
#include "SessionTable.h"

#include "Datagrams.h"
#include "KeyNames.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using Event = RecordingInjector::Event;

namespace {

// What the desktop can have down: a key, a mouse button or a pointer direction.
using Thing = std::pair<Holds::Kind, int32_t>;

// Button bindings that share keys, buttons and directions between buttons.
const std::vector<std::vector<int32_t>> Bindings = {
    {XK_Shift_L, XK_a},    {XK_a}, {LeftButtonKey}, {LeftButtonKey, MouseUpKey}, {MouseUpKey},
    {MouseRightKey, XK_b}, {XK_c},
};

Thing ThingOf(int32_t code) {
    if (IsPointerDirectionKey(code)) {
        return {Holds::Kind::Direction, code};
    }
    if (IsMouseButtonKey(code)) {
        return {Holds::Kind::MouseButton, code - LeftButtonKey};
    }
    return {Holds::Kind::Key, code};
}

// The direction code of a motion the loop made on its own.
int32_t DirectionOf(const Event& motion) {
    if (motion.dx != 0) {
        return motion.dx < 0 ? MouseLeftKey : MouseRightKey;
    }
    return motion.dy < 0 ? MouseUpKey : MouseDownKey;
}

// One device of the model, an app or a page.
struct Player {
    DeviceID deviceID{};
    // Host byte order; every player has an address of its own.
    uint32_t address = 0;
    bool page = false;
    // 0 while it has no session.
    uint32_t session = 0;
    // A page that closed sends nothing until a new page of the device opens.
    bool gone = false;
    // What each held button holds.
    std::map<std::size_t, std::set<Thing>> holds;
};

class HoldsModel : public ::testing::Test {
protected:
    static constexpr int Players = 5;
    static constexpr int Steps = 2500;

    void SetUp() override {
        std::vector<std::pair<int32_t, ConfigurationValue>> bindings;
        for (std::size_t button = 0; button < Bindings.size(); ++button) {
            ConfigurationValue value;
            std::copy(Bindings[button].begin(), Bindings[button].end(), value.keys.begin());
            bindings.emplace_back(static_cast<int32_t>(button), value);
        }
        fixture.StoreConfiguration("Holds", bindings);
        // Connected strangers who never played fill the table but for the players, as many
        // from each address as it may hold, so that a new device ends a stranger's entry and
        // never a player's.
        for (std::size_t filler = 0; filler + Players < Server::MaxSessions; ++filler) {
            const auto address =
                static_cast<uint32_t>(0x0A000000 + filler / SessionTable::MaxSessionsPerAddress);
            ASSERT_NE(server.OpenSession(MakeDeviceID(1000 + filler), "stranger", DeviceKind::App,
                                         address, [] {}),
                      0u);
        }
    }

    static DeviceID MakeDeviceID(std::size_t number) {
        DeviceID deviceID{};
        std::memcpy(deviceID.data(), &number, sizeof number);
        deviceID[15] = 0x5e;
        return deviceID;
    }

    bool MayPress(const Player& player) const {
        return access.Check(player.deviceID) == DeviceAccess::Verdict::Play;
    }

    void Open(Player& player, bool connected) {
        player.holds.clear();
        player.gone = false;
        player.session = server.OpenSession(
            player.deviceID, "player", player.page ? DeviceKind::Web : DeviceKind::App,
            player.address, connected ? [] {} : std::function<void()>());
        if (player.session != 0) {
            auto device = server.GetDeviceBySession(player.session);
            device->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
            device->SetConfiguration(server.LoadConfiguration("Holds"));
        }
        NoteEvictions();
    }
    // Whatever entry a newcomer ended, what it held is gone.
    void NoteEvictions() {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        for (Player& player : players) {
            const bool listed = std::any_of(rows.begin(), rows.end(), [&](const SessionInfo& row) {
                return row.sessionID == player.session;
            });
            if (player.session != 0 && !listed) {
                Ended(player);
            }
        }
    }
    void Ended(Player& player) {
        player.session = 0;
        player.holds.clear();
    }
    void Button(Player& player, std::size_t button, bool press) {
        if (player.session == 0 || player.gone) {
            return;
        }
        const ButtonEvent event{player.session, static_cast<int32_t>(button), press ? 1 : 0};
        if (player.page) {
            // A page's input comes through its WebSocket, never by datagram.
            server.PostInput(event);
            handler.HandleQueued();
        } else {
            auto bytes = EncodeButtonEvent(event);
            handler.Handle(bytes.data(), ButtonEventSize, htonl(player.address));
        }
        if (!press) {
            // Exactly what the button's press held goes.
            player.holds.erase(button);
        } else if (MayPress(player)) {
            for (int32_t code : Bindings[button]) {
                player.holds[button].insert(ThingOf(code));
            }
        }
    }
    void Newcomer() {
        const uint32_t session = server.OpenSession(MakeDeviceID(900000 + ++newcomers), "new",
                                                    DeviceKind::App, 0x0B000001, [] {});
        NoteEvictions();
        server.Disconnect(session);
    }
    void Step(std::mt19937& random) {
        Player& player = players[random() % players.size()];
        const std::size_t button = random() % Bindings.size();
        const unsigned choice = random() % 100;
        if (choice < 40) {
            Button(player, button, true);
        } else if (choice < 70) {
            Button(player, button, false);
        } else if (choice < 78) {
            // A re-tap after a lost release.
            Button(player, button, true);
            Button(player, button, false);
        } else if (choice < 82) {
            Open(player, player.page || random() % 2 == 0);
        } else if (choice < 85) {
            server.Disconnect(player.session);
            Ended(player);
        } else if (choice < 88) {
            if (player.page) {
                // The page closed or went silent: what it held goes, its entry stays.
                server.ConnectionClosed(player.session);
                player.holds.clear();
                player.gone = true;
            } else {
                // The control connection ended: the app goes on playing by datagrams.
                server.ControlConnectionClosed(player.session);
            }
        } else if (choice < 91) {
            Newcomer();
        } else if (choice < 93) {
            server.BlockDevice(player.deviceID, "player");
            Ended(player);
        } else if (choice < 95) {
            access.Unblock(player.deviceID);
        } else if (choice < 97) {
            access.Allow(player.deviceID, "player");
        } else {
            access.SetAskFirst(!access.GetAskFirst());
        }
        handler.HandleQueued();
    }

    // What the injected events have down now, directions aside.
    void Record(const std::vector<Event>& events) {
        for (const Event& event : events) {
            if (event.kind == Event::Key) {
                SetDown({Holds::Kind::Key, event.code}, event.value > 0);
            } else if (event.code >= 0) {
                SetDown({Holds::Kind::MouseButton, event.code}, event.value != 0);
            }
        }
    }
    void SetDown(const Thing& thing, bool isDown) {
        if (isDown) {
            down.insert(thing);
        } else {
            down.erase(thing);
        }
    }
    // Checks the desktop against the model: keys and buttons by what was injected, held
    // directions by one pass of the loop's own motion.
    void Check(int step) {
        Record(injector.TakeEvents());
        std::set<Thing> expected;
        for (const Player& player : players) {
            for (const auto& [button, things] : player.holds) {
                expected.insert(things.begin(), things.end());
            }
        }
        std::set<Thing> directions;
        handler.Accelerate();
        handler.Repeat();
        for (const Event& motion : injector.TakeEvents()) {
            directions.insert({Holds::Kind::Direction, DirectionOf(motion)});
        }
        std::set<Thing> actual = down;
        actual.insert(directions.begin(), directions.end());
        ASSERT_EQ(actual, expected) << "after step " << step;
    }

    void Run(uint32_t seed) {
        std::mt19937 random(seed);
        for (int step = 0; step < Steps; ++step) {
            Step(random);
            Check(step);
            if (HasFatalFailure()) {
                return;
            }
        }
        for (Player& player : players) {
            server.Disconnect(player.session);
            Ended(player);
        }
        handler.HandleQueued();
        Check(Steps);
        EXPECT_TRUE(down.empty());
        EXPECT_FALSE(handler.IsHolding());
    }

    TestServer fixture;
    Server& server = fixture.GetServer();
    DeviceAccess& access = server.GetDeviceAccess();
    RecordingInjector injector;
    InputHandler handler{server.GetInputParts(injector)};
    std::vector<Player> players;
    std::set<Thing> down;
    std::size_t newcomers = 0;
};

// Each run starts from a fresh server; the seed is printed with any failure, and
// JOYVANE_HOLDS_SEED replays one.
TEST_F(HoldsModel, TheDesktopHasDownExactlyWhatLiveSessionsHold) {
    uint32_t seed = std::random_device{}();
    if (const char* given = std::getenv("JOYVANE_HOLDS_SEED")) {
        seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + " (JOYVANE_HOLDS_SEED replays it)");
    for (int number = 0; number < Players; ++number) {
        Player player;
        player.deviceID = MakeDeviceID(static_cast<std::size_t>(number));
        player.page = number >= 3;
        player.address = INADDR_LOOPBACK + static_cast<uint32_t>(number);
        players.push_back(player);
    }
    for (Player& player : players) {
        Open(player, true);
    }
    Run(seed);
}

// Presses and motion beyond the queue's bound are dropped, as a full socket buffer drops
// datagrams; a release, of a button or of all a session holds, is always kept.
TEST(InputQueueBound, ReleasesAreNeverDropped) {
    InputQueue queue;
    for (std::size_t posted = 0; posted < InputQueue::MaxPostedInputs; ++posted) {
        ASSERT_TRUE(queue.Post(ButtonEvent{1, 8, 1}));
    }
    EXPECT_FALSE(queue.Post(ButtonEvent{1, 8, 1}));
    EXPECT_FALSE(queue.Post(PointerMotion{1, 3, 3, 0}));
    EXPECT_TRUE(queue.Post(ButtonEvent{1, 8, 0}));
    queue.PostRelease(1);
    EXPECT_TRUE(queue.HasWork());
    const std::vector<InputQueue::Item> items = queue.Take();
    EXPECT_FALSE(queue.HasWork());
    ASSERT_EQ(items.size(), InputQueue::MaxPostedInputs + 2);
    const auto* release = std::get_if<Datagram>(&items[items.size() - 2]);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(std::get<ButtonEvent>(*release).state, 0);
    EXPECT_TRUE(std::holds_alternative<InputQueue::Release>(items.back()));
    // Taking makes room again.
    EXPECT_TRUE(queue.Post(ButtonEvent{1, 8, 1}));
}

// A phone's motion comes faster than a busy loop may take it: only the newest of a session
// waits, in the place of the first, unless a finger came or went between them.
TEST(InputQueueMotion, OnlyTheNewestOfASessionWaitsButNoTouchIsLost) {
    InputQueue queue;
    const auto turning = [](uint32_t session, int16_t rate, bool finger) {
        InputQueue::Motion motion{session, {}, {}};
        motion.sensors.gyro[0] = rate;
        motion.touch.fingers[0].down = finger;
        return motion;
    };
    queue.PostMotion(turning(1, 10, false));
    ASSERT_TRUE(queue.Post(ButtonEvent{1, 8, 1}));
    queue.PostMotion(turning(2, 20, false));
    queue.PostMotion(turning(1, 11, false));
    queue.PostMotion(turning(1, 12, false));
    queue.PostMotion(turning(1, 13, true));
    queue.PostMotion(turning(1, 14, true));
    queue.PostMotion(turning(1, 15, false));
    const std::vector<InputQueue::Item> items = queue.Take();
    std::vector<std::pair<uint32_t, int16_t>> motions;
    for (const InputQueue::Item& item : items) {
        if (const auto* motion = std::get_if<InputQueue::Motion>(&item)) {
            motions.emplace_back(motion->sessionID, motion->sensors.gyro[0]);
        }
    }
    EXPECT_EQ(motions,
              (std::vector<std::pair<uint32_t, int16_t>>{{1, 12}, {2, 20}, {1, 14}, {1, 15}}));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<Datagram>(items[1])) << "the press keeps its place";

    // Once taken, the next motion waits anew.
    queue.PostMotion(turning(1, 16, false));
    const std::vector<InputQueue::Item> next = queue.Take();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(std::get<InputQueue::Motion>(next[0]).sensors.gyro[0], 16);
}

} // namespace
