#include "RawInputRecorder.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"
#include "XObserver.h"

#include "InputHandler.h"
#include "RecordingInjector.h"
#include "XTestInjector.h"

#include "Datagrams.h"
#include "KeyNames.h"
#include "Messages.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;

namespace {

const uint32_t loopback = inet_addr("127.0.0.1");

bool Eventually(const std::function<bool()>& condition) {
    return WaitFor(condition, std::chrono::seconds(5));
}

// The value of a reply of the given type, or -1 for any other answer.
int64_t ReceiveValue(TestClient& client, uint32_t type) {
    Reply reply = client.ReadReply();
    if (reply.header.type != type || reply.body.size() != 4) {
        return -1;
    }
    return DecodeReplyValue(reply.body);
}

// Opens a session for the device over the control connection and fetches the built-in
// gamepad; -1 when any answer is wrong.
int64_t OpenWithGamePad(TestClient& client, unsigned char deviceByte) {
    OpenSessionRequest open;
    open.deviceID[0] = deviceByte;
    open.name = "phone";
    if (!client.Send(EncodeOpenSessionRequest(open, CurrentTimestamp()))) {
        return -1;
    }
    int64_t session = ReceiveValue(client, SessionReplyType);
    GamePadRequest fetch{static_cast<uint32_t>(session), TestServer::BuiltInUUID()};
    if (session < 0 || !client.Send(EncodeGamePadRequest(fetch, CurrentTimestamp()))) {
        return -1;
    }
    int64_t size = ReceiveValue(client, GamePadDataReplyType);
    if (size <= 0 || !client.Receive(static_cast<std::size_t>(size))) {
        return -1;
    }
    return session;
}

// The server injecting into the test's display, a datagram socket for the client's input
// and a second X client that watches the display.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(observer.Get(), nullptr);
        server.Start();
        udp.Bind("127.0.0.1", 0, true);
    }
    void SendButton(int64_t session, int32_t button, int32_t state) {
        auto bytes = EncodeButtonEvent({static_cast<uint32_t>(session), button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
    }
    bool IsDown(KeySym keysym) { return observer.IsDown(observer.Code(keysym)); }

    XObserver observer;
    TestServer fixture{std::make_unique<XTestInjector>()};
    Server& server = fixture.GetServer();
    Socket udp;
};

TEST_F(EndToEnd, ButtonEventsOverTheNetworkReachTheDisplay) {
    TestClient client(server.GetControlPort());
    ASSERT_TRUE(client.IsConnected());
    int64_t session = OpenWithGamePad(client, 42);
    ASSERT_GE(session, 0);

    // Buttons 8 and 14 of the built-in gamepad: "Z" and "RETURN".
    SendButton(session, 8, 1);
    EXPECT_TRUE(Eventually([&] { return IsDown(XK_z); }));
    SendButton(session, 14, 1);
    EXPECT_TRUE(Eventually([&] { return IsDown(XK_Return); }));
    SendButton(session, 8, 0);
    EXPECT_TRUE(Eventually([&] { return !IsDown(XK_z) && IsDown(XK_Return); }));
    SendButton(session, 14, 0);
    EXPECT_TRUE(Eventually([&] { return !IsDown(XK_Return); }));

    observer.Warp(300, 300);
    ASSERT_TRUE(Eventually([&] { return observer.PointerAt(300, 300); }));
    auto motion = EncodePointerMotion({static_cast<uint32_t>(session), 2, -3, 0});
    udp.SendTo(motion.data(), PointerMotionSize, loopback, server.GetInputPort());
    EXPECT_TRUE(Eventually([&] { return observer.PointerAt(305, 291); }));
}

// What the display shows of a recorded event: its key or core button going down or up;
// nothing for motion.
std::optional<RawInputRecorder::Event> OnDisplay(const RecordingInjector::Event& event,
                                                 XObserver& observer) {
    using Raw = RawInputRecorder::Event;
    if (event.kind == RecordingInjector::Event::Key) {
        return Raw{event.value > 0 ? Raw::KeyDown : Raw::KeyUp,
                   observer.Code(static_cast<unsigned long>(event.code))};
    }
    static constexpr int coreButtons[] = {1, 3, 2};
    if (event.code < 0 || event.code > 2) {
        return std::nullopt;
    }
    return Raw{event.value != 0 ? Raw::ButtonDown : Raw::ButtonUp, coreButtons[event.code]};
}

TEST(EndToEndTest, DatagramsWaitingTogetherReachTheDisplayAsOneByOne) {
    RawInputRecorder recorder(true);
    ASSERT_TRUE(recorder.IsWatching());
    XObserver observer;
    TestServer fixture(std::make_unique<XTestInjector>());
    Server& server = fixture.GetServer();
    uint32_t session = fixture.OpenSession(true);
    fixture.StoreConfiguration("Batch", {{8, {{XK_Shift_L, XK_a, NoKey}}},
                                         {9, {{LeftButtonKey, XK_b, NoKey}}},
                                         {10, {{XK_Control_L, NoKey, NoKey}}}});
    fixture.GetDevice(session)->SetConfiguration(server.LoadConfiguration("Batch"));

    // Every key and button goes down and up again within one round, so that the display shows
    // each press and release.
    auto datagram = [&](int i) -> std::vector<unsigned char> {
        static constexpr std::pair<int32_t, int32_t> round[] = {{8, 1},  {-1, 0}, {9, 1}, {8, 0},
                                                                {-2, 0}, {10, 1}, {9, 0}, {10, 0}};
        auto [button, state] = round[i % std::size(round)];
        if (button == -1) {
            auto bytes = EncodePointerMotion({session, 3, -2, 0});
            return {bytes.begin(), bytes.end()};
        }
        if (button == -2) {
            return {'z', 'z'};
        }
        auto bytes = EncodeButtonEvent({session, button, state});
        return {bytes.begin(), bytes.end()};
    };
    RecordingInjector onePerPass;
    InputHandler reference(server.GetInputParts(onePerPass));
    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    const int count = 8 * 19;
    for (int i = 0; i < count; ++i) {
        auto bytes = datagram(i);
        reference.Handle(bytes.data(), static_cast<int>(bytes.size()), htonl(INADDR_LOOPBACK));
        udp.SendTo(bytes.data(), static_cast<int>(bytes.size()), loopback, server.GetInputPort());
    }
    std::vector<RawInputRecorder::Event> expected;
    for (const RecordingInjector::Event& event : onePerPass.GetEvents()) {
        if (auto shown = OnDisplay(event, observer)) {
            expected.push_back(*shown);
        }
    }

    observer.Warp(300, 300);
    ASSERT_TRUE(Eventually([&] { return observer.PointerAt(300, 300); }));
    server.Start();
    ASSERT_TRUE(Eventually([&] { return recorder.Count() >= static_cast<long>(expected.size()); }));
    EXPECT_EQ(recorder.GetEvents(), expected);
    // Each of the 19 motions of (3, -2) moves by (9, -5) at the default speed.
    EXPECT_TRUE(Eventually([&] { return observer.PointerAt(300 + 19 * 9, 300 - 19 * 5); }));
}

// A phone app restarted while it held a button opens a new session for its device: the key
// it held goes up on the display without any release datagram. The old connection stays,
// with its session ID invalid.
TEST_F(EndToEnd, ARestartedAppLeavesNoKeyDown) {
    TestClient before(server.GetControlPort());
    TestClient other(server.GetControlPort());
    int64_t session = OpenWithGamePad(before, 43);
    int64_t otherSession = OpenWithGamePad(other, 44);
    ASSERT_GE(session, 0);
    ASSERT_GE(otherSession, 0);
    // Both hold "Z" (button 8); the restarted one holds "RETURN" (button 14) too.
    SendButton(session, 8, 1);
    SendButton(session, 14, 1);
    SendButton(otherSession, 8, 1);
    ASSERT_TRUE(Eventually([&] { return IsDown(XK_z) && IsDown(XK_Return); }));

    TestClient after(server.GetControlPort());
    ASSERT_GE(OpenWithGamePad(after, 43), 0);
    EXPECT_TRUE(Eventually([&] { return !IsDown(XK_Return); }));
    ASSERT_TRUE(before.Send(EncodeGamePadListRequest(static_cast<uint32_t>(session), 0)));
    EXPECT_EQ(before.ReadReply().header.type, ErrorReplyType);
    SendButton(session, 14, 1);
    // "Z" stays down while the other session holds it, and goes up with its release.
    EXPECT_TRUE(IsDown(XK_z));
    SendButton(otherSession, 8, 0);
    EXPECT_TRUE(Eventually([&] { return !IsDown(XK_z); }));
    // The old session's press was not taken.
    EXPECT_FALSE(IsDown(XK_Return));
}

// A press that the network repeated is released by one release: another device's press and
// release of the same key then leave it up.
TEST_F(EndToEnd, ARepeatedPressLeavesNoKeyDownForAnother) {
    // One connection may open sessions for two devices: each session lives on.
    TestClient client(server.GetControlPort());
    const int64_t a = OpenWithGamePad(client, 45);
    const int64_t b = OpenWithGamePad(client, 46);
    ASSERT_GE(std::min(a, b), 0);
    SendButton(a, 8, 1);
    SendButton(a, 8, 1);
    ASSERT_TRUE(Eventually([&] { return IsDown(XK_z); }));
    SendButton(a, 8, 0);
    ASSERT_TRUE(Eventually([&] { return !IsDown(XK_z); }));
    SendButton(b, 8, 1);
    ASSERT_TRUE(Eventually([&] { return IsDown(XK_z); }));
    SendButton(b, 8, 0);
    EXPECT_TRUE(Eventually([&] { return !IsDown(XK_z); }));
}

// A keyboard map change made while the loop sleeps is read as it arrives, so the very next
// press finds the new key.
TEST(EndToEndTest, KeyboardMapChangedWhileIdleServesTheNextPress) {
    XObserver observer;
    const KeySym added = XK_Greek_alpha;
    ASSERT_EQ(observer.Code(added), 0) << "the keysym must start unmapped";
    KeyCode unused = observer.UnusedCode();
    ASSERT_NE(unused, 0);
    TestServer fixture(std::make_unique<XTestInjector>());
    Server& server = fixture.GetServer();
    uint32_t session = fixture.OpenSession(true);
    fixture.StoreConfiguration("Greek", {{8, {{static_cast<int32_t>(added), NoKey, NoKey}}},
                                         {9, {{XK_Control_L, NoKey, NoKey}}}});
    fixture.GetDevice(session)->SetConfiguration(server.LoadConfiguration("Greek"));
    server.Start();
    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    auto send = [&](int32_t button, int32_t state) {
        auto bytes = EncodeButtonEvent({session, button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
    };
    // The unmapped keysym finds no key; the press after it shows that both were handled.
    send(8, 1);
    send(9, 1);
    ASSERT_TRUE(Eventually([&] { return observer.IsDown(observer.Code(XK_Control_L)); }));
    EXPECT_EQ(observer.DownCount(), 1);
    send(9, 0);
    ASSERT_TRUE(Eventually([&] { return observer.DownCount() == 0; }));

    observer.MapKey(unused, added);
    send(8, 1);
    EXPECT_TRUE(Eventually([&] { return observer.IsDown(unused); }));
    send(8, 0);
    EXPECT_TRUE(Eventually([&] { return !observer.IsDown(unused); }));
    observer.MapKey(unused, NoSymbol);
}

} // namespace
