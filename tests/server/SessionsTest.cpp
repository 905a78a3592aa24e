// Sessions as other threads see them: input posted from outside the input thread, sessions
// ended by the server and by their connections, what the window is shown, and the stop.
#include "ProcessCounts.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"

#include "RecordingInjector.h"
#include "Socket.h"

#include "Datagrams.h"
#include "Messages.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using Event = RecordingInjector::Event;

namespace {

constexpr int EventWaitMilliseconds = 10000;
const uint32_t loopback = inet_addr("127.0.0.1");

Event Key(int32_t keysym, int32_t value) {
    return RecordingInjector::KeyEvent(keysym, value);
}

DeviceID MakeDeviceID(unsigned char seed) {
    DeviceID deviceID{};
    deviceID.fill(seed);
    return deviceID;
}

// Waits until count events are recorded and takes them.
std::vector<Event> TakeEvents(RecordingInjector& recording, std::size_t count) {
    EXPECT_TRUE(recording.WaitForEvents(count, EventWaitMilliseconds)) << count << " events";
    return recording.TakeEvents();
}

class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        server.Start();
        threadsWithoutClients = CountThreads();
    }

    uint32_t OpenWithGamePad() { return fixture.OpenSession(true); }
    // Sends what a client would send to the input port.
    void SendDatagram(const Datagram& datagram) {
        if (const auto* event = std::get_if<ButtonEvent>(&datagram)) {
            auto bytes = EncodeButtonEvent(*event);
            udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
        } else {
            auto bytes = EncodePointerMotion(std::get<PointerMotion>(datagram));
            udp.SendTo(bytes.data(), PointerMotionSize, loopback, server.GetInputPort());
        }
    }

    TestServer fixture;
    Server& server = fixture.GetServer();
    RecordingInjector& recording = *fixture.GetRecording();
    Socket udp;
    int threadsWithoutClients = 0;
};

TEST_F(Sessions, PostedInputTakesTheRoadOfADatagram) {
    udp.Bind("127.0.0.1", 0, true);
    const uint32_t session = OpenWithGamePad();
    const uint32_t withoutGamePad = fixture.OpenSession(false);
    const uint32_t replaced = OpenWithGamePad();
    server.OpenSession(fixture.GetDevice(replaced)->GetID(), "again");
    // Button 8 is "Z", 9 is "X": the last press shows that everything before it was handled.
    const std::vector<Datagram> sequence = {
        ButtonEvent{session, 8, 1},        PointerMotion{session, 2, -3, 0},
        ButtonEvent{session, 8, 0},        ButtonEvent{session + 1000, 8, 1},
        ButtonEvent{withoutGamePad, 8, 1}, ButtonEvent{replaced, 8, 1},
        ButtonEvent{session, 9, 1},
    };
    const std::vector<Event> expected = {Key(XK_Z, 1), RecordingInjector::MouseEvent(-1, 0, 5, -9),
                                         Key(XK_Z, 0), Key(XK_X, 1)};
    for (const Datagram& datagram : sequence) {
        SendDatagram(datagram);
    }
    EXPECT_EQ(TakeEvents(recording, expected.size()), expected);
    for (const Datagram& datagram : sequence) {
        server.PostInput(datagram);
    }
    EXPECT_EQ(TakeEvents(recording, expected.size()), expected);
    // What a posted press holds is released like any other when its session ends.
    server.Disconnect(session);
    EXPECT_EQ(TakeEvents(recording, 1), std::vector<Event>{Key(XK_X, 0)});
    server.PostInput(ButtonEvent{session, 9, 1});
    server.PostInput(DiscoveryProbe{});
    EXPECT_FALSE(recording.WaitForEvents(1, 200));
}

// The control connection stands for its session: the server closes it when it ends the
// session.
TEST_F(Sessions, ControlConnectionsFollowTheirSessions) {
    const int port = server.GetControlPort();
    TestClient first(port);
    const uint32_t firstSession = first.OpenSession(MakeDeviceID(1));
    server.GetDeviceBySession(firstSession)
        ->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
    server.PostInput(ButtonEvent{firstSession, 8, 1});
    EXPECT_EQ(TakeEvents(recording, 1), std::vector<Event>{Key(XK_Z, 1)});

    // The same device from a new connection: its key is lifted and its session answers as an
    // unknown one, on either connection; the old connection stays open.
    TestClient restarted(port);
    const uint32_t restartedSession = restarted.OpenSession(MakeDeviceID(1));
    EXPECT_EQ(TakeEvents(recording, 1), std::vector<Event>{Key(XK_Z, 0)});
    for (TestClient* asking : {&first, &restarted}) {
        ASSERT_TRUE(asking->Send(EncodeGamePadListRequest(firstSession, 0)));
        Reply reply = asking->ReadReply();
        EXPECT_EQ(reply.header.type, ErrorReplyType);
        EXPECT_EQ(DecodeErrorReply(reply.body).text, "Invalid session.");
    }
    first.Close();

    // Disconnect from the window: closed, and the ID no longer works anywhere.
    TestClient other(port);
    server.Disconnect(restartedSession);
    EXPECT_TRUE(restarted.WaitClosed());
    ASSERT_TRUE(other.Send(EncodeGamePadListRequest(restartedSession, 0)));
    EXPECT_EQ(other.ReadReply().header.type, ErrorReplyType);

    // A client that ends its control connection goes on playing by datagrams: nothing it
    // holds is released when its session thread has seen the end.
    const uint32_t otherSession = other.OpenSession(MakeDeviceID(2));
    server.GetDeviceBySession(otherSession)
        ->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
    server.PostInput(ButtonEvent{otherSession, 9, 1});
    EXPECT_EQ(TakeEvents(recording, 1), std::vector<Event>{Key(XK_X, 1)});
    other.Close();
    EXPECT_TRUE(WaitFor([&] { return CountThreads() <= threadsWithoutClients; }));
    server.PostInput(ButtonEvent{otherSession, 9, 0});
    EXPECT_EQ(TakeEvents(recording, 1), std::vector<Event>{Key(XK_X, 0)});
}

TEST_F(Sessions, TheWindowSeesEachSession) {
    udp.Bind("127.0.0.1", 0, true);
    fixture.StoreConfiguration("Racing", {});
    TestClient client(server.GetControlPort());
    const uint32_t app = client.OpenSession(MakeDeviceID(1), "phone");
    server.GetDeviceBySession(app)->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
    ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({app, "Racing"}, 0)));
    ASSERT_EQ(client.ReadReply().header.type, SelectConfigurationReplyType);
    int closed = 0;
    const uint32_t web = server.OpenSession(MakeDeviceID(2), "tablet", DeviceKind::Web, 0xc0a80002,
                                            [&] { ++closed; });
    const std::string command = "/ba0";
    udp.SendTo(command.data(), static_cast<int>(command.size()), loopback, server.GetInputPort());
    SendDatagram(PointerMotion{app, 1, 0, 0});
    ASSERT_TRUE(WaitFor([&] {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        return rows.size() == 3 && rows[0].lastInput && rows[2].lastInput;
    }));

    std::vector<SessionInfo> rows;
    server.GetSessions(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sessionID, app);
    EXPECT_EQ(rows[0].deviceID, MakeDeviceID(1));
    EXPECT_EQ(rows[0].name, "phone");
    EXPECT_EQ(rows[0].address, 0x7f000001u);
    EXPECT_EQ(rows[0].kind, DeviceKind::App);
    EXPECT_EQ(rows[0].gamePadName, fixture.GetDevice(app)->GetGamePad()->GetName());
    EXPECT_FALSE(rows[0].gamePadName.empty());
    EXPECT_EQ(rows[0].configurationName, "Racing");
    EXPECT_EQ(rows[1].sessionID, web);
    EXPECT_EQ(rows[1].name, "tablet");
    EXPECT_EQ(rows[1].address, 0xc0a80002u);
    EXPECT_EQ(rows[1].kind, DeviceKind::Web);
    EXPECT_TRUE(rows[1].gamePadName.empty());
    EXPECT_TRUE(rows[1].configurationName.empty());
    EXPECT_FALSE(rows[1].lastInput);
    // The DS2Key sender, without a session, by its address.
    EXPECT_EQ(rows[2].sessionID, 0u);
    EXPECT_EQ(rows[2].kind, DeviceKind::DS2Key);
    EXPECT_EQ(rows[2].address, 0x7f000001u);
    EXPECT_FALSE(rows[0].waiting || rows[1].waiting || rows[2].waiting);
    EXPECT_EQ(closed, 0);
}

// An injector that records into one that outlives the server.
class Forwarding : public Injector {
public:
    explicit Forwarding(RecordingInjector& target) : target(target) {}
    void SendKeyEvent(int32_t keysym, int32_t value) override {
        target.SendKeyEvent(keysym, value);
    }
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override {
        target.SendMouseEvent(button, value, dx, dy);
    }
    void Flush() override { target.Flush(); }

private:
    RecordingInjector& target;
};

TEST(SessionsAtStop, EverythingHeldIsReleasedOnceAndConnectionsClosed) {
    RecordingInjector recording;
    int closed = 0;
    {
        TestServer fixture(std::make_unique<Forwarding>(recording));
        Server& server = fixture.GetServer();
        server.Start();
        const uint32_t first = fixture.OpenSession(true);
        const uint32_t second = fixture.OpenSession(true);
        const uint32_t web =
            server.OpenSession(MakeDeviceID(9), "tablet", DeviceKind::Web, 0, [&] { ++closed; });
        fixture.GetDevice(web)->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
        server.PostInput(ButtonEvent{first, 8, 1});
        server.PostInput(ButtonEvent{second, 8, 1});
        server.PostInput(ButtonEvent{web, 9, 1});
        EXPECT_EQ(TakeEvents(recording, 3),
                  (std::vector<Event>{Key(XK_Z, 1), Key(XK_Z, 1), Key(XK_X, 1)}));
    }
    EXPECT_EQ(recording.TakeEvents(), (std::vector<Event>{Key(XK_Z, 0), Key(XK_X, 0)}));
    EXPECT_EQ(closed, 1);
}

} // namespace
