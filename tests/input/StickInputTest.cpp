// A page's sticks through the input handler without its loop: the built-in Controller's
// sticks, bound by default to the controller's own sticks, and through configurations to keys
// and pointer directions; controllers and the desktop record what they get.

#include "TestServer.h"

#include "InputHandler.h"
#include "RecordingInjector.h"
#include "RecordingPads.h"

#include "KeyNames.h"
#include "WebMessages.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <linux/input.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using Event = RecordingInjector::Event;

namespace {

ConfigurationValue Keys(int32_t a, int32_t b = NoKey, int32_t c = NoKey) {
    return {{a, b, c}};
}

// A deflection in parts of the rim.
WebStick Push(uint8_t stick, double x, double y) {
    return {stick, static_cast<int16_t>(std::lround(x * WebStickRange)),
            static_cast<int16_t>(std::lround(y * WebStickRange))};
}

class StickInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The left stick's directions (buttons 0 to 3: up, down, left, right) on keys, the
        // right stick's (4 to 7) on the pointer; "Mixed" puts the left stick's right on the
        // controller's left stick and the key "d" at once.
        fixture.StoreConfiguration("Plain", {}, TestServer::ControllerUUID());
        fixture.StoreConfiguration("Keys",
                                   {{0, Keys(XK_w)},
                                    {1, Keys(XK_s)},
                                    {2, Keys(XK_a)},
                                    {3, Keys(XK_d)},
                                    {4, Keys(MouseUpKey)},
                                    {5, Keys(MouseDownKey)},
                                    {6, Keys(MouseLeftKey)},
                                    {7, Keys(MouseRightKey)}},
                                   TestServer::ControllerUUID());
        fixture.StoreConfiguration(
            "Mixed", {{3, Keys(PadKey(PadOutput::LeftStickRight), XK_d, MouseRightKey)}},
            TestServer::ControllerUUID());
    }

    uint32_t Open(const std::string& configuration) {
        return fixture.OpenPlayer(configuration, [] {}, INADDR_LOOPBACK,
                                  TestServer::ControllerUUID());
    }
    void Send(uint32_t session, const WebStick& stick) {
        server.GetInputQueue().PostStick(session, stick);
        handler.HandleQueued();
    }
    // The last value of each axis and button the first controller was sent.
    std::map<std::pair<uint16_t, uint16_t>, int32_t> PadState() {
        std::map<std::pair<uint16_t, uint16_t>, int32_t> state;
        const std::vector<RecordingPads::Pad> made = pads.GetPads();
        for (const auto& report : made.at(0).reports) {
            for (const PadEvent& event : report) {
                state[{event.type, event.code}] = event.value;
            }
        }
        return state;
    }
    int32_t Axis(uint16_t code) { return PadState()[{EV_ABS, code}]; }
    // The keys the desktop has down now.
    std::set<int32_t> KeysDown() {
        std::set<int32_t> down;
        for (const Event& event : injector.GetEvents()) {
            if (event.kind == Event::Key) {
                event.value > 0 ? void(down.insert(event.code)) : void(down.erase(event.code));
            }
        }
        return down;
    }
    // How far the pointer went in steps of the held-pointer clock.
    std::pair<int32_t, int32_t> PointerAfter(int steps) {
        injector.TakeEvents();
        for (int i = 0; i < steps; ++i) {
            handler.Repeat();
        }
        int32_t x = 0;
        int32_t y = 0;
        for (const Event& event : injector.TakeEvents()) {
            x += event.dx;
            y += event.dy;
        }
        return {x, y};
    }

    RecordingPads pads;
    TestServer fixture{nullptr, Server::NoWebPort, pads.Maker()};
    Server& server = fixture.GetServer();
    RecordingInjector injector;
    InputHandler handler{server.GetInputParts(injector)};
};

struct AxisCase {
    const char* what;
    WebStick stick;
    // ABS_X, ABS_Y, ABS_RX, ABS_RY.
    std::array<int32_t, 4> axes;
};

class StickAxes : public StickInput, public ::testing::WithParamInterface<AxisCase> {};

// By default the Controller's sticks are the controller's: an axis moves by as much as the
// thumb, full range at the rim, one axis for each pair of opposite directions.
TEST_P(StickAxes, MoveTheControllersAxisByTheDeflection) {
    const AxisCase& c = GetParam();
    const uint32_t session = Open("Plain");
    Send(session, c.stick);
    ASSERT_EQ(pads.GetPads().size(), 1u);
    EXPECT_EQ((std::array{Axis(ABS_X), Axis(ABS_Y), Axis(ABS_RX), Axis(ABS_RY)}), c.axes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StickAxes,
    ::testing::Values(AxisCase{"half right", {0, 16384, 0}, {16384, 0, 0, 0}},
                      AxisCase{"half left", {0, -16384, 0}, {-16384, 0, 0, 0}},
                      AxisCase{"rim up", {0, 0, -32767}, {0, -32768, 0, 0}},
                      AxisCase{"rim down", {0, 0, 32767}, {0, 32767, 0, 0}},
                      AxisCase{"down left", {0, -23170, 23170}, {-23170, 23170, 0, 0}},
                      AxisCase{"right stick", {1, 100, -30000}, {0, 0, 100, -30000}}));

TEST_F(StickInput, OppositeWaysAndTheOtherStickStayApart) {
    const uint32_t session = Open("Plain");
    Send(session, {0, 20000, -10000});
    Send(session, {1, -5000, 7000});
    Send(session, {0, -20000, 10000});
    EXPECT_EQ((std::array{Axis(ABS_X), Axis(ABS_Y), Axis(ABS_RX), Axis(ABS_RY)}),
              (std::array{-20000, 10000, -5000, 7000}));
    // Both directions of one stick come in one report.
    EXPECT_EQ(pads.GetPads()[0].reports.back(),
              (std::vector<PadEvent>{{EV_ABS, ABS_X, -20000}, {EV_ABS, ABS_Y, 10000}}));
    Send(session, {0, 0, 0});
    EXPECT_EQ((std::array{Axis(ABS_X), Axis(ABS_Y), Axis(ABS_RX), Axis(ABS_RY)}),
              (std::array{0, 0, -5000, 7000}));
    // An index the gamepad has no stick for changes nothing.
    const std::size_t reports = pads.GetPads()[0].reports.size();
    Send(session, {2, 30000, 0});
    EXPECT_EQ(pads.GetPads()[0].reports.size(), reports);
}

// Keys press past half the way and let go below a third of it, eight ways by angle.
TEST_F(StickInput, KeysPressPastAThresholdAndLetGoBelowALowerOne) {
    const uint32_t session = Open("Keys");
    const struct {
        double x;
        double y;
        std::set<int32_t> down;
    } steps[] = {
        {0.45, 0, {}},
        {0.55, 0, {XK_d}},
        {0.4, 0, {XK_d}},
        {0.3, 0, {}},
        {0.6, -0.6, {XK_d, XK_w}},
        {0.1, -0.6, {XK_w}},
        // 63 degrees from the right: within the right's eighth and its neighbours'.
        {0.3, -0.6, {XK_d, XK_w}},
        // 72 degrees: not enough to press, enough to keep.
        {0.2, -0.6, {XK_d, XK_w}},
        {0, -0.6, {XK_w}},
        {-0.9, 0, {XK_a}},
        {0, 0.55, {XK_s}},
        {0, 0, {}},
    };
    for (const auto& step : steps) {
        Send(session, Push(0, step.x, step.y));
        EXPECT_EQ(KeysDown(), step.down) << step.x << ", " << step.y;
    }
    EXPECT_TRUE(pads.GetPads().empty());
}

TEST_F(StickInput, ThePointerMovesInProportionOnTheHeldPointerClock) {
    const uint32_t session = Open("Keys");
    EXPECT_FALSE(handler.IsHolding());
    Send(session, {1, 16384, 0});
    EXPECT_TRUE(handler.IsHolding());
    // The mouse speed, 5, is the top speed in pixels a step.
    EXPECT_EQ(PointerAfter(100), (std::pair{250, 0}));
    Send(session, {1, 32767, 0});
    EXPECT_EQ(PointerAfter(100), (std::pair{500, 0}));
    Send(session, {1, -8193, 16384});
    EXPECT_EQ(PointerAfter(100), (std::pair{-125, 250}));
    Send(session, Push(1, 0, 0));
    EXPECT_FALSE(handler.IsHolding());
    EXPECT_EQ(PointerAfter(10), (std::pair{0, 0}));
}

// A device waiting to be allowed lets go of what its stick held and pushes nothing more.
TEST_F(StickInput, AWaitingDeviceOnlyLetsGo) {
    const uint32_t session = Open("Mixed");
    Send(session, Push(0, 0.8, 0));
    ASSERT_EQ(KeysDown(), std::set<int32_t>{XK_d});
    server.GetDeviceAccess().SetAskFirst(true);
    Send(session, Push(0, 1, 0));
    EXPECT_EQ(KeysDown(), std::set<int32_t>{});
    EXPECT_EQ(Axis(ABS_X), 0);
    EXPECT_FALSE(handler.IsHolding());
}

struct RebindCase {
    const char* configuration;
    std::set<int32_t> keysDown;
    int32_t axis;
};

class StickRebind : public StickInput, public ::testing::WithParamInterface<RebindCase> {};

// The configuration changes while the stick is pushed: at once, what the old binding of the
// pushed way held and the new one does not name goes (keys, the controller's axis, the
// pointer), and what the new one names stays with the stick; centring it then lets go of the
// rest.
TEST_P(StickRebind, AStillPushedStickTakesTheNewBinding) {
    const RebindCase& c = GetParam();
    const uint32_t session = Open("Mixed");
    Send(session, Push(0, 0.8, 0));
    ASSERT_EQ(KeysDown(), std::set<int32_t>{XK_d});
    ASSERT_EQ(Axis(ABS_X), 26214);
    ASSERT_TRUE(handler.IsHolding());

    fixture.GetDevice(session)->SetConfiguration(server.LoadConfiguration(c.configuration));
    server.BindingsChanged(session);
    handler.HandleQueued();
    EXPECT_EQ(KeysDown(), c.keysDown);
    EXPECT_EQ(Axis(ABS_X), c.axis);
    EXPECT_FALSE(handler.IsHolding());
    EXPECT_EQ(PointerAfter(10), (std::pair{0, 0}));

    Send(session, Push(0, 0, 0));
    EXPECT_EQ(KeysDown(), std::set<int32_t>{});
    EXPECT_EQ(Axis(ABS_X), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StickRebind,
                         ::testing::Values(RebindCase{"Keys", {XK_d}, 0},
                                           RebindCase{"Plain", {}, 26214}),
                         [](const auto& info) { return std::string(info.param.configuration); });

struct Ending {
    const char* name;
    std::function<void(Server&, InputHandler&, uint32_t)> end;
};

class StickEnding : public StickInput, public ::testing::WithParamInterface<Ending> {};

// Whatever ends the session lets go of the keys, the controller and the pointer its stick
// held.
TEST_P(StickEnding, ReleasesWhatTheStickHeld) {
    const uint32_t session = Open("Mixed");
    Send(session, Push(0, 0.8, 0));
    ASSERT_EQ(KeysDown(), std::set<int32_t>{XK_d});
    ASSERT_EQ(Axis(ABS_X), 26214);
    ASSERT_TRUE(handler.IsHolding());

    GetParam().end(server, handler, session);
    handler.HandleQueued();
    EXPECT_EQ(KeysDown(), std::set<int32_t>{});
    EXPECT_EQ(Axis(ABS_X), 0);
    // The device goes once the kernel has had time for its last events.
    handler.Tick(PadBank::Clock::now() + PadBank::Linger, false);
    EXPECT_TRUE(pads.GetPads()[0].destroyed);
    EXPECT_FALSE(handler.IsHolding());
    EXPECT_EQ(PointerAfter(10), (std::pair{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StickEnding,
    ::testing::Values(Ending{"Replacement",
                             [](Server& server, InputHandler&, uint32_t session) {
                                 server.OpenSession(server.GetDeviceBySession(session)->GetID(),
                                                    "again");
                             }},
                      Ending{"Disconnect", [](Server& server, InputHandler&,
                                              uint32_t session) { server.Disconnect(session); }},
                      Ending{"Blocked",
                             [](Server& server, InputHandler&, uint32_t session) {
                                 server.BlockDevice(server.GetDeviceBySession(session)->GetID(),
                                                    "phone");
                             }},
                      Ending{"ServerStop", [](Server&, InputHandler& handler,
                                              uint32_t) { handler.ReleaseAll(); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
