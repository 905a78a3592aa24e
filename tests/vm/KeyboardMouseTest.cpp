// The real joyvane-server with JOYVANE_INPUT=uinput, no X display and its window offscreen,
// played by a client on loopback; its virtual keyboard and mouse read through evdev as the
// desktop reads them.

#include "ChildProcess.h"
#include "EvdevReader.h"
#include "TempFolder.h"
#include "TestClient.h"
#include "TestServer.h"

#include "Configuration.h"
#include "Datagrams.h"
#include "FileDataSink.h"
#include "FileUtilities.h"
#include "KeyNames.h"
#include "Messages.h"
#include "Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/input.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;

const std::string KeyboardName = "Joyvane Virtual Keyboard";
const std::string MouseName = "Joyvane Virtual Mouse";
constexpr int Port = 8989;

// Buttons of the built-in gamepad and what the test's configuration binds to them.
enum Button : int32_t { LowerZ = 8, UpperZ = 9, Enter = 14, Left = 10, Right = 11 };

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

// The server in its own HOME with a configuration of the test's bindings, and a session of the
// built-in gamepad that uses it.
class RunningServer {
public:
    explicit RunningServer(const std::string& layout) {
        const std::string user = home.Path() + "/.JoyvaneServer";
        MakeFolder(user, 0700);
        MakeFolder(user + "/Configurations", 0700);
        Configuration bindings("Vm");
        const std::pair<int32_t, int32_t> binds[] = {{LowerZ, XKB_KEY_z},
                                                     {UpperZ, XKB_KEY_Z},
                                                     {Enter, XKB_KEY_Return},
                                                     {Left, LeftButtonKey},
                                                     {Right, MouseRightKey}};
        for (const auto& [button, key] : binds) {
            bindings.SetValue({TestServer::BuiltInUUID(), button}, {{key, NoKey, NoKey}});
        }
        {
            FileDataSink sink(user + "/Configurations/Vm.config");
            bindings.Save(sink);
        }
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{JOYVANE_BINARY_DIR "/joyvane-server"},
            std::vector<std::string>{"HOME=" + home.Path(), "JOYVANE_INPUT=uinput",
                                     "XKB_DEFAULT_LAYOUT=" + layout, "QT_QPA_PLATFORM=offscreen"});
        keyboard = EvdevReader::Find(KeyboardName, 60s);
        mouse = EvdevReader::Find(MouseName, 10s);
    }

    // Opens the session; false when the server does not answer as it should.
    bool Connect() {
        for (int attempt = 0; attempt < 300 && !control; ++attempt) {
            auto client = std::make_unique<TestClient>(Port, 10s);
            if (client->IsConnected()) {
                control = std::move(client);
            } else {
                std::this_thread::sleep_for(100ms);
            }
        }
        if (!control) {
            return false;
        }
        OpenSessionRequest open;
        open.deviceID[0] = 7;
        open.name = "phone";
        if (!control->Send(EncodeOpenSessionRequest(open, CurrentTimestamp()))) {
            return false;
        }
        Reply reply = control->ReadReply();
        if (reply.header.type != SessionReplyType) {
            return false;
        }
        session = static_cast<uint32_t>(DecodeReplyValue(reply.body));
        control->Send(
            EncodeGamePadRequest({session, TestServer::BuiltInUUID()}, CurrentTimestamp()));
        reply = control->ReadReply();
        if (reply.header.type != GamePadDataReplyType ||
            !control->Receive(static_cast<std::size_t>(DecodeReplyValue(reply.body)))) {
            return false;
        }
        control->Send(EncodeSelectConfigurationRequest({session, "Vm"}, CurrentTimestamp()));
        if (control->ReadReply().header.type != SelectConfigurationReplyType) {
            return false;
        }
        udp.Bind("127.0.0.1", 0, true);
        return true;
    }

    void Move(int32_t dx, int32_t dy) {
        const auto bytes = EncodePointerMotion({session, dx, dy, 0});
        udp.SendTo(bytes.data(), PointerMotionSize, inet_addr("127.0.0.1"), Port);
    }

    void Press(int32_t button, int32_t state) {
        const auto bytes = EncodeButtonEvent({session, button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, inet_addr("127.0.0.1"), Port);
    }

    // Presses and releases the button; the keys the keyboard sends meanwhile.
    std::vector<Seen> Tap(int32_t button) {
        Press(button, 1);
        Press(button, 0);
        return Keys(keyboard->ReadUntilQuiet(700ms, 20s));
    }

    TempFolder home{"joyvane-vm"};
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<EvdevReader> keyboard;
    std::unique_ptr<EvdevReader> mouse;
    std::unique_ptr<TestClient> control;
    Socket udp;
    uint32_t session = 0;
};

TEST(KeyboardMouseTest, KeysAndButtonsArriveAsTheUsLayoutTypesThem) {
    RunningServer server("us");
    ASSERT_TRUE(server.keyboard) << server.program->OutputSoFar();
    ASSERT_TRUE(server.mouse);
    ASSERT_TRUE(server.Connect());

    EXPECT_EQ(server.Tap(LowerZ), (std::vector<Seen>{{EV_KEY, KEY_Z, 1}, {EV_KEY, KEY_Z, 0}}));
    EXPECT_EQ(server.Tap(Enter),
              (std::vector<Seen>{{EV_KEY, KEY_ENTER, 1}, {EV_KEY, KEY_ENTER, 0}}));
    EXPECT_EQ(server.Tap(UpperZ), (std::vector<Seen>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                                     {EV_KEY, KEY_Z, 1},
                                                     {EV_KEY, KEY_LEFTSHIFT, 0},
                                                     {EV_KEY, KEY_Z, 0}}));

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
    server.program->Interrupt();
    std::vector<input_event> atStop;
    EXPECT_TRUE(server.keyboard->WaitFor(
        [](const input_event& event) { return event.type == EV_KEY; }, 20s, &atStop));
    EXPECT_EQ(Keys(atStop), (std::vector<Seen>{{EV_KEY, KEY_Z, 0}}));
    const ProcessResult ended = server.program->Wait(60s);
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
    ASSERT_TRUE(server.keyboard) << server.program->OutputSoFar();
    ASSERT_TRUE(server.Connect());
    EXPECT_EQ(server.Tap(LowerZ), (std::vector<Seen>{{EV_KEY, KEY_Y, 1}, {EV_KEY, KEY_Y, 0}}));
    EXPECT_EQ(server.Tap(UpperZ), (std::vector<Seen>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                                     {EV_KEY, KEY_Y, 1},
                                                     {EV_KEY, KEY_LEFTSHIFT, 0},
                                                     {EV_KEY, KEY_Y, 0}}));
}

// What a Wayland compositor reads: libinput, with udev running as on a desktop, takes the
// virtual devices as a keyboard and a pointer.
TEST(KeyboardMouseTest, LibinputSeesTheKeyboardsKeysAndThePointersMotion) {
    RunningServer server("us");
    ASSERT_TRUE(server.keyboard) << server.program->OutputSoFar();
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
