// The device access rules as clients meet them over real sockets: blocked devices get no
// session and their input is dropped, and with asking first a new device waits until allowed.
#include "ServerTestSupport.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"

#include "DeviceAccess.h"
#include "RecordingInjector.h"
#include "Socket.h"

#include "Datagrams.h"
#include "Messages.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;
using ServerTest::MakeDeviceID;
using Event = RecordingInjector::Event;

namespace {

constexpr int EventWaitMilliseconds = 10000;
const uint32_t loopback = inet_addr("127.0.0.1");
const uint32_t loopbackHost = 0x7f000001;

Event Key(int32_t keysym, int32_t value) {
    return RecordingInjector::KeyEvent(keysym, value);
}

// Each test gets a server of its own and sends all its datagrams from one socket. With the
// built-in gamepad, buttons 8, 10, 11, 12 and 13 come out as the keys Z, A, S, Q and W. The tests
// compare whole event lists, so an event that should have been dropped fails them just as a
// missing one does.
class AccessRules : public ::testing::Test {
protected:
    void SetUp() override {
        server.Start();
        udp.Bind("127.0.0.1", 0, true);
    }

    // A session over a control connection of its own, with the built-in gamepad.
    uint32_t Connect(TestClient& client, unsigned char device, const std::string& name) {
        // OpenSession throws when the server refuses, so the lookup below runs only with a session
        // that was granted. The gamepad set there decides which keys the tests expect.
        const uint32_t session = client.OpenSession(MakeDeviceID(device), name);
        server.GetDeviceBySession(session)->SetGamePad(
            server.LoadGamePad(TestServer::BuiltInUUID()));
        return session;
    }
    // True when the server answers an open-session request from the device with a session.
    bool GetsASession(unsigned char device) {
        // The client lives only for this call, so a session granted here does not keep its
        // connection afterwards.
        TestClient client(server.GetControlPort());
        try {
            client.OpenSession(MakeDeviceID(device));
            return true;
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(client.WaitClosed()) << "a refused connection is closed";
            return false;
        }
    }
    void Press(uint32_t session, int32_t button, int32_t state) {
        // The message names its sender by session number. That is how one socket can speak for
        // several devices, and why a rule on a device tells them apart although they share an
        // address.
        const auto bytes = EncodeButtonEvent(ButtonEvent{session, button, state});
        udp.SendTo(bytes.data(), ButtonEventSize, loopback, server.GetInputPort());
    }
    void SendText(const std::string& command) {
        udp.SendTo(command.data(), static_cast<int>(command.size()), loopback,
                   server.GetInputPort());
    }
    // Every event but the markers: a tap of R sent as a datagram and a tap of L posted, from a
    // device that may play, so that whatever was dropped before them on
    // either road shows as missing without waiting for a time-out.
    std::vector<Event> EventsBeforeMarkers(uint32_t markerSession) {
        // Each road needs its own marker, since a datagram and a posted event may overtake each
        // other. The marker session must be allowed and have its gamepad, or the wait below runs
        // out.
        Press(markerSession, 13, 1);
        Press(markerSession, 13, 0);
        server.PostInput(ButtonEvent{markerSession, 12, 1});
        server.PostInput(ButtonEvent{markerSession, 12, 0});
        std::vector<Event> events;
        // TakeEvents empties the recorder, so the events are gathered across polls. The wait ends
        // on the two releases, the last thing sent on each road; anything let through earlier has
        // been recorded by then.
        EXPECT_TRUE(WaitFor([&] {
            for (const Event& event : recording.TakeEvents()) {
                events.push_back(event);
            }
            return std::count(events.begin(), events.end(), Key(XK_W, 0)) == 1 &&
                   std::count(events.begin(), events.end(), Key(XK_Q, 0)) == 1;
        }));
        // Markers are removed by key, presses and releases alike, so a test cannot use buttons 12
        // or 13 for input of its own.
        std::erase_if(events,
                      [](const Event& event) { return event.code == XK_W || event.code == XK_Q; });
        return events;
    }
    SessionInfo RowOf(uint32_t session) {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const SessionInfo& row) {
            return row.sessionID == session;
        });
        EXPECT_NE(found, rows.end()) << session;
        // A missing row fails the test but still returns an empty one, so the caller's own checks
        // run without reading past the end.
        return found == rows.end() ? SessionInfo{} : *found;
    }

    // Must stay the first member: the references below are bound from it, in the order of
    // declaration.
    TestServer fixture;
    Server& server = fixture.GetServer();
    DeviceAccess& access = server.GetDeviceAccess();
    RecordingInjector& recording = *fixture.GetRecording();
    Socket udp;
};

TEST_F(AccessRules, ABlockedDeviceGetsNoSessionAndNoInput) {
    TestClient marker(server.GetControlPort());
    const uint32_t markerSession = Connect(marker, 9, "marker");
    TestClient phone(server.GetControlPort());
    const uint32_t phoneSession = Connect(phone, 1, "phone");
    TestClient tablet(server.GetControlPort());
    const uint32_t tabletSession = Connect(tablet, 2, "tablet");

    // Blocking from the window ends the session, its connection and what it holds.
    Press(phoneSession, 8, 1);
    // The press has to arrive before the block, so that there is a held key for the block to lift.
    ASSERT_TRUE(recording.WaitForEvents(1, EventWaitMilliseconds));
    EXPECT_EQ(recording.TakeEvents(), std::vector<Event>{Key(XK_Z, 1)});
    server.BlockDevice(MakeDeviceID(1), "phone");
    EXPECT_TRUE(phone.WaitClosed());
    ASSERT_TRUE(recording.WaitForEvents(1, EventWaitMilliseconds));
    EXPECT_EQ(recording.TakeEvents(), std::vector<Event>{Key(XK_Z, 0)});
    EXPECT_FALSE(GetsASession(1));
    EXPECT_TRUE(GetsASession(3)) << "other devices still get sessions";

    // A rule made while a session is open drops its datagrams and posted input at once.
    access.Block(MakeDeviceID(2), "tablet");
    // Unlike BlockDevice on the server, the bare rule leaves the session open, so the same session
    // number can be tried again after unblocking. Of the three presses here, Z by datagram and A
    // by posting must vanish, and only the marker device's S remains.
    Press(tabletSession, 8, 1);
    server.PostInput(ButtonEvent{tabletSession, 10, 1});
    Press(markerSession, 11, 1);
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_S, 1)});

    access.Unblock(MakeDeviceID(2));
    // The session works again without being reopened, and the press dropped earlier is not
    // replayed: exactly one Z comes out.
    Press(tabletSession, 8, 1);
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_Z, 1)});
    access.Unblock(MakeDeviceID(1));
    EXPECT_TRUE(GetsASession(1)) << "unblocked";
}

TEST_F(AccessRules, ABlockedDS2KeySenderIsDroppedByAddress) {
    fixture.StoreConfiguration("DS2Key", {});
    TestClient marker(server.GetControlPort());
    const uint32_t markerSession = Connect(marker, 9, "marker");

    SendText("/ba0");
    ASSERT_TRUE(recording.WaitForEvents(1, EventWaitMilliseconds));
    EXPECT_EQ(recording.TakeEvents(), std::vector<Event>{Key(XK_Z, 1)});
    std::vector<SessionInfo> rows;
    server.GetSessions(rows);
    // An assertion rather than an expectation, because the next line indexes the second row: the
    // marker's session comes first, then the DS2Key sender.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].kind, DeviceKind::DS2Key);

    // Its held key is lifted, it leaves the list, and its commands are dropped.
    server.BlockDevice(loopbackHost, "DS2Key");
    ASSERT_TRUE(recording.WaitForEvents(1, EventWaitMilliseconds));
    EXPECT_EQ(recording.TakeEvents(), std::vector<Event>{Key(XK_Z, 0)});
    SendText("/by0");
    EXPECT_TRUE(EventsBeforeMarkers(markerSession).empty());
    server.GetSessions(rows);
    EXPECT_EQ(rows.size(), 1u) << "a blocked sender is not listed";

    access.Unblock(loopbackHost);
    SendText("/by0");
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_S, 1)});
}

TEST_F(AccessRules, WithAskingFirstANewDeviceWaitsUntilAllowed) {
    fixture.StoreConfiguration("DS2Key", {});
    // Allowed before asking is turned on, since the marker's own input would otherwise be held
    // back and no marker would ever arrive.
    access.Allow(MakeDeviceID(9), "marker");
    access.SetAskFirst(true);
    TestClient marker(server.GetControlPort());
    const uint32_t markerSession = Connect(marker, 9, "marker");
    EXPECT_FALSE(RowOf(markerSession).waiting) << "allowed before";

    TestClient newcomer(server.GetControlPort());
    const uint32_t newSession = Connect(newcomer, 1, "newcomer");
    EXPECT_TRUE(RowOf(newSession).waiting) << "it gets its session, and waits";
    // The newcomer tries a datagram and a posted event, and the DS2Key sender a command; none of
    // the three may produce an event while they wait.
    Press(newSession, 8, 1);
    server.PostInput(ButtonEvent{newSession, 10, 1});
    SendText("/bb0");
    EXPECT_TRUE(EventsBeforeMarkers(markerSession).empty());
    std::vector<SessionInfo> rows;
    server.GetSessions(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].kind, DeviceKind::DS2Key);
    EXPECT_TRUE(rows[2].waiting) << "a new DS2Key sender waits too";

    access.Allow(MakeDeviceID(1), "newcomer");
    EXPECT_FALSE(RowOf(newSession).waiting);
    // Allowing the newcomer does not cover the DS2Key sender on the same address: its command
    // still adds nothing, and the list holds the newcomer's Z alone.
    Press(newSession, 8, 1);
    SendText("/bb1");
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_Z, 1)});
    access.Allow(loopbackHost, "DS2Key");
    SendText("/by0");
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_S, 1)});

    // Without asking, a device never allowed plays at once.
    access.SetAskFirst(false);
    // Device 2 has no rule of either kind, so only the setting decides.
    TestClient other(server.GetControlPort());
    const uint32_t otherSession = Connect(other, 2, "other");
    EXPECT_FALSE(RowOf(otherSession).waiting);
    Press(otherSession, 10, 1);
    EXPECT_EQ(EventsBeforeMarkers(markerSession), std::vector<Event>{Key(XK_A, 1)});
}

TEST_F(AccessRules, AskingFirstAllowsOnlyWhoPlayedLately) {
    fixture.StoreConfiguration("DS2Key", {});
    TestClient played(server.GetControlPort());
    const uint32_t playedSession = Connect(played, 1, "played");
    // A release with no press before it is enough to count as having played, and it leaves no key
    // held.
    Press(playedSession, 8, 0);
    TestClient quiet(server.GetControlPort());
    const uint32_t quietSession = Connect(quiet, 2, "quiet");
    SendText("/bb0");
    // Sessions opened in a hurry by one host, none of which ever sent input.
    for (int i = 0; i < 200; ++i) {
        DeviceID id{};
        id[0] = 0xB0;
        id[1] = static_cast<unsigned char>(i);
        // Opened on the server directly, without connections, so the limit on connections per
        // address does not get in the way of 200 sessions.
        ASSERT_NE(server.OpenSession(id, "seed"), 0u);
    }
    // Datagrams arrive in their own time, and turning asking on looks at who has played by then.
    // Without this wait, device 1 could be missed, and the DS2Key check below could pass merely
    // because the sender was not known yet.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        return RowOf(playedSession).lastInput.has_value() &&
               std::any_of(rows.begin(), rows.end(),
                           [](const SessionInfo& row) { return row.kind == DeviceKind::DS2Key; });
    }));

    // Called on the server, not on the rules as in the test before: this call also allows the
    // devices that have played, which the checks below tell apart from those that only opened a
    // session.
    server.SetAskFirst(true);
    EXPECT_TRUE(access.GetAskFirst());
    EXPECT_TRUE(access.IsAllowed(MakeDeviceID(1))) << "who played goes on playing";
    EXPECT_FALSE(access.IsAllowed(MakeDeviceID(2))) << "a session that never played";
    EXPECT_FALSE(access.IsAllowed(loopbackHost)) << "a DS2Key sender is asked about";
    for (int i = 0; i < 200; ++i) {
        DeviceID id{};
        id[0] = 0xB0;
        id[1] = static_cast<unsigned char>(i);
        ASSERT_FALSE(access.IsAllowed(id)) << "a session opened to be allowed, " << i;
    }
    EXPECT_FALSE(RowOf(playedSession).waiting);
    EXPECT_TRUE(RowOf(quietSession).waiting);
}

} // namespace
