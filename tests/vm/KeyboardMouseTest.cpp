// The real joyvane-server with JOYVANE_INPUT=uinput, no X display and its window offscreen,
// played by a client on loopback; its virtual keyboard and mouse read through evdev as the
// desktop reads them.

#include "ChildProcess.h"
#include "EvdevReader.h"
#include "VmServer.h"

#include "KeyNames.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

const std::string KeyboardName = "Joyvane Virtual Keyboard";
const std::string MouseName = "Joyvane Virtual Mouse";

// Buttons of the built-in gamepad and what the test's configuration binds to them.
// UpperZ sends "Z", the key name of the built-in A button.
enum Button : int32_t { LowerZ = 8, UpperZ = 9, Enter = 14, Left = 10, Right = 11, Keypad = 12 };

using Seen = std::tuple<int, int, int>;

std::vector<Seen> Keys(const std::vector<input_event>& events) {
    std::vector<Seen> keys;
    for (const input_event& event : events) {
        if (event.type == EV_KEY) {
            keys.emplace_back(event.type, event.code, event.value);
        }
    }
    return keys;
}

// The server with the test's bindings and the layout, and one player.
class RunningServer {
public:
    explicit RunningServer(const std::string& layout)
        : server(Bindings(), {"JOYVANE_INPUT=uinput", "XKB_DEFAULT_LAYOUT=" + layout}) {
        keyboard = EvdevReader::Find(KeyboardName, 60s);
        mouse = EvdevReader::Find(MouseName, 10s);
    }

    static VmServer::Bindings Bindings() {
        VmServer::Bindings bindings;
        const std::pair<int32_t, int32_t> binds[] = {
            {LowerZ, XKB_KEY_z},    {UpperZ, XKB_KEY_Z},   {Enter, XKB_KEY_Return},
            {Keypad, XKB_KEY_KP_5}, {Left, LeftButtonKey}, {Right, MouseRightKey}};
        for (const auto& [button, key] : binds) {
            bindings.push_back({button, {{key, NoKey, NoKey}}});
        }
        return bindings;
    }

    // Opens the session; false when the server does not answer as it should.
    bool Connect() {
        session = server.Join(7);
        return session != 0;
    }
    ChildProcess& Program() { return server.GetProgram(); }
    void Move(int32_t dx, int32_t dy) { server.Move(session, dx, dy); }
    void Press(int32_t button, int32_t state) { server.Press(session, button, state); }

    // Presses and releases the button; the keys the keyboard sends meanwhile.
    std::vector<Seen> Tap(int32_t button) {
        Press(button, 1);
        Press(button, 0);
        return Keys(keyboard->ReadUntilQuiet(700ms, 20s));
    }

    VmServer server;
    std::unique_ptr<EvdevReader> keyboard;
    std::unique_ptr<EvdevReader> mouse;
    uint32_t session = 0;
};

TEST(KeyboardMouseTest, KeysAndButtonsArriveAsTheUsLayoutTypesThem) {
    RunningServer server("us");
    ASSERT_TRUE(server.keyboard) << server.Program().OutputSoFar();
    ASSERT_TRUE(server.mouse);
    ASSERT_TRUE(server.Connect());

    EXPECT_EQ(server.Tap(LowerZ), (std::vector<Seen>{{EV_KEY, KEY_Z, 1}, {EV_KEY, KEY_Z, 0}}));
    EXPECT_EQ(server.Tap(Enter),
              (std::vector<Seen>{{EV_KEY, KEY_ENTER, 1}, {EV_KEY, KEY_ENTER, 0}}));
    // A letter's name is its key alone: no Shift reaches a game, as XTest sends it.
    EXPECT_EQ(server.Tap(UpperZ), (std::vector<Seen>{{EV_KEY, KEY_Z, 1}, {EV_KEY, KEY_Z, 0}}));
    // The keypad's digit is its keypad key, though the digit's level needs Num Lock.
    EXPECT_EQ(server.Tap(Keypad), (std::vector<Seen>{{EV_KEY, KEY_KP5, 1}, {EV_KEY, KEY_KP5, 0}}));

    server.Press(Left, 1);
    server.Press(Left, 0);
    EXPECT_EQ(Keys(server.mouse->ReadUntilQuiet(700ms, 20s)),
              (std::vector<Seen>{{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}}));

    // A held direction moves the pointer right, step after step, until it is let go.
    server.Press(Right, 1);
    std::vector<input_event> moving;
    int steps = 0;
    ASSERT_TRUE(server.mouse->WaitFor(
        [&](const input_event& event) {
            steps += event.type == EV_REL && event.code == REL_X && event.value > 0;
            return steps >= 3;
        },
        20s, &moving));
    for (const input_event& event : moving) {
        EXPECT_FALSE(event.type == EV_REL && (event.code != REL_X || event.value <= 0))
            << event.code << " " << event.value;
    }
    server.Press(Right, 0);
    server.mouse->ReadUntilQuiet(500ms, 20s);
    EXPECT_TRUE(server.mouse->ReadUntilQuiet(1500ms, 3s).empty());

    // At stop what is held goes up before the devices go.
    server.Press(LowerZ, 1);
    ASSERT_TRUE(server.keyboard->WaitFor(
        [](const input_event& event) { return event.type == EV_KEY && event.value == 1; }, 20s));
    server.Program().Interrupt();
    std::vector<input_event> atStop;
    EXPECT_TRUE(server.keyboard->WaitFor(
        [](const input_event& event) { return event.type == EV_KEY; }, 20s, &atStop));
    EXPECT_EQ(Keys(atStop), (std::vector<Seen>{{EV_KEY, KEY_Z, 0}}));
    const ProcessResult ended = server.Program().Wait(60s);
    EXPECT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("Input goes to the virtual keyboard and mouse (uinput)."),
              std::string::npos)
        << ended.err;
    EXPECT_FALSE(EvdevReader::Exists(KeyboardName));
    EXPECT_FALSE(EvdevReader::Exists(MouseName));
}

TEST(KeyboardMouseTest, AGermanLayoutTypesZWithItsOwnKey) {
    RunningServer server("de");
    ASSERT_TRUE(server.keyboard) << server.Program().OutputSoFar();
    ASSERT_TRUE(server.Connect());
    EXPECT_EQ(server.Tap(LowerZ), (std::vector<Seen>{{EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_Y, 0}}));
    EXPECT_EQ(server.Tap(UpperZ), (std::vector<Seen>{{EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_Y, 0}}));
}

// What a Wayland compositor reads: libinput, with udev running as on a desktop, takes the
// virtual devices as a keyboard and a pointer.
TEST(KeyboardMouseTest, LibinputSeesTheKeyboardsKeysAndThePointersMotion) {
    RunningServer server("us");
    ASSERT_TRUE(server.keyboard) << server.Program().OutputSoFar();
    // Line-buffered, so that each event shows as it happens.
    ChildProcess libinput(
        {"/usr/bin/stdbuf", "-oL", "/usr/bin/libinput", "debug-events", "--show-keycodes"});
    ASSERT_TRUE(libinput.WaitForOutput("Joyvane Virtual Mouse", 30s)) << libinput.OutputSoFar();
    ASSERT_TRUE(libinput.WaitForOutput("Joyvane Virtual Keyboard", 30s)) << libinput.OutputSoFar();
    ASSERT_TRUE(server.Connect());

    server.Press(LowerZ, 1);
    EXPECT_TRUE(libinput.WaitForOutput("KEY_Z (44) pressed", 30s)) << libinput.OutputSoFar();
    server.Press(LowerZ, 0);
    EXPECT_TRUE(libinput.WaitForOutput("KEY_Z (44) released", 30s)) << libinput.OutputSoFar();
    server.Move(12, -7);
    EXPECT_TRUE(libinput.WaitForOutput("POINTER_MOTION", 30s)) << libinput.OutputSoFar();
    server.Press(Left, 1);
    server.Press(Left, 0);
    EXPECT_TRUE(libinput.WaitForOutput("BTN_LEFT (272) released", 30s)) << libinput.OutputSoFar();
}

} // namespace
