#include "InputTestServer.h"

#include "XTestInjector.h"

#include "Datagrams.h"
#include "Messages.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Joyvane;

namespace {

const uint32_t loopback = inet_addr("127.0.0.1");

bool Eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A client of the control protocol on a plain TCP connection.
class ControlClient {
public:
    explicit ControlClient(int port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = loopback;
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlClient() { close(fd); }

    bool IsConnected() const { return connected; }
    bool Send(const Bytes& bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    Bytes Receive(std::size_t size) {
        Bytes bytes(size);
        std::size_t got = 0;
        while (got < size) {
            ssize_t result = recv(fd, bytes.data() + got, size - got, 0);
            if (result <= 0) {
                return {};
            }
            got += static_cast<std::size_t>(result);
        }
        return bytes;
    }
    // A reply of a header and a 4-byte value; the value, or -1 when the type differs.
    int64_t ReceiveValue(uint32_t type) {
        Bytes reply = Receive(MessageHeader::Size + 4);
        if (reply.empty() || MessageHeader::Decode(reply.data()).type != type) {
            return -1;
        }
        return DecodeReplyValue(ByteView(reply).subspan(MessageHeader::Size));
    }

private:
    int fd;
    bool connected = false;
};

TEST(EndToEndTest, ButtonEventsOverTheNetworkReachTheDisplay) {
    Display* observer = XOpenDisplay(nullptr);
    ASSERT_NE(observer, nullptr);
    InputTestServer fixture(std::make_unique<XTestInjector>());
    Server& server = fixture.GetServer();
    server.Start();

    ControlClient client(server.GetControlPort());
    ASSERT_TRUE(client.IsConnected());
    OpenSessionRequest open;
    open.deviceID[0] = 42;
    open.name = "phone";
    ASSERT_TRUE(client.Send(EncodeOpenSessionRequest(open, CurrentTimestamp())));
    int64_t session = client.ReceiveValue(SessionReplyType);
    ASSERT_GE(session, 0);
    GamePadRequest fetch{static_cast<uint32_t>(session), InputTestServer::BuiltInUUID()};
    ASSERT_TRUE(client.Send(EncodeGamePadRequest(fetch, CurrentTimestamp())));
    int64_t size = client.ReceiveValue(GamePadDataReplyType);
    ASSERT_GT(size, 0);
    ASSERT_EQ(client.Receive(static_cast<std::size_t>(size)).size(),
              static_cast<std::size_t>(size));

    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    auto sendEvent = [&](int32_t button, int32_t state) {
        auto bytes = EncodeButtonEvent({static_cast<uint32_t>(session), button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
    };
    auto isDown = [&](KeySym keysym) {
        char keys[32];
        XQueryKeymap(observer, keys);
        KeyCode code = XKeysymToKeycode(observer, keysym);
        return ((keys[code / 8] >> (code % 8)) & 1) != 0;
    };
    // Buttons 8 and 14 of the built-in gamepad: "Z" and "RETURN".
    sendEvent(8, 1);
    EXPECT_TRUE(Eventually([&] { return isDown(XK_z); }));
    sendEvent(14, 1);
    EXPECT_TRUE(Eventually([&] { return isDown(XK_Return); }));
    sendEvent(8, 0);
    EXPECT_TRUE(Eventually([&] { return !isDown(XK_z) && isDown(XK_Return); }));
    sendEvent(14, 0);
    EXPECT_TRUE(Eventually([&] { return !isDown(XK_Return); }));

    XWarpPointer(observer, None, DefaultRootWindow(observer), 0, 0, 0, 0, 300, 300);
    XSync(observer, False);
    auto pointerAt = [&](int x, int y) {
        Window root, child;
        int px, py, wx, wy;
        unsigned int mask;
        XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &px, &py, &wx, &wy,
                      &mask);
        return px == x && py == y;
    };
    ASSERT_TRUE(Eventually([&] { return pointerAt(300, 300); }));
    auto motion = EncodePointerMotion({static_cast<uint32_t>(session), 2, -3, 0});
    udp.SendTo(motion.data(), PointerMotionSize, loopback, server.GetInputPort());
    EXPECT_TRUE(Eventually([&] { return pointerAt(305, 291); }));
    XCloseDisplay(observer);
}

} // namespace
