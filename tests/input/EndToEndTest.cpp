#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"
#include "XObserver.h"

#include "XTestInjector.h"

#include "Datagrams.h"
#include "Messages.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <arpa/inet.h>

#include <chrono>
#include <functional>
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

TEST(EndToEndTest, ButtonEventsOverTheNetworkReachTheDisplay) {
    XObserver observer;
    ASSERT_NE(observer.Get(), nullptr);
    TestServer fixture(std::make_unique<XTestInjector>());
    Server& server = fixture.GetServer();
    server.Start();

    TestClient client(server.GetControlPort());
    ASSERT_TRUE(client.IsConnected());
    OpenSessionRequest open;
    open.deviceID[0] = 42;
    open.name = "phone";
    ASSERT_TRUE(client.Send(EncodeOpenSessionRequest(open, CurrentTimestamp())));
    int64_t session = ReceiveValue(client, SessionReplyType);
    ASSERT_GE(session, 0);
    GamePadRequest fetch{static_cast<uint32_t>(session), TestServer::BuiltInUUID()};
    ASSERT_TRUE(client.Send(EncodeGamePadRequest(fetch, CurrentTimestamp())));
    int64_t size = ReceiveValue(client, GamePadDataReplyType);
    ASSERT_GT(size, 0);
    ASSERT_TRUE(client.Receive(static_cast<std::size_t>(size)));

    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    auto sendEvent = [&](int32_t button, int32_t state) {
        auto bytes = EncodeButtonEvent({static_cast<uint32_t>(session), button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
    };
    auto isDown = [&](KeySym keysym) { return observer.IsDown(observer.Code(keysym)); };
    // Buttons 8 and 14 of the built-in gamepad: "Z" and "RETURN".
    sendEvent(8, 1);
    EXPECT_TRUE(Eventually([&] { return isDown(XK_z); }));
    sendEvent(14, 1);
    EXPECT_TRUE(Eventually([&] { return isDown(XK_Return); }));
    sendEvent(8, 0);
    EXPECT_TRUE(Eventually([&] { return !isDown(XK_z) && isDown(XK_Return); }));
    sendEvent(14, 0);
    EXPECT_TRUE(Eventually([&] { return !isDown(XK_Return); }));

    observer.Warp(300, 300);
    ASSERT_TRUE(Eventually([&] { return observer.PointerAt(300, 300); }));
    auto motion = EncodePointerMotion({static_cast<uint32_t>(session), 2, -3, 0});
    udp.SendTo(motion.data(), PointerMotionSize, loopback, server.GetInputPort());
    EXPECT_TRUE(Eventually([&] { return observer.PointerAt(305, 291); }));
}

} // namespace
