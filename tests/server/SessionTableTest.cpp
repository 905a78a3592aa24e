// The session table: which entry a new device beyond the limit removes, what it says of a
// session's connection, and how long an ended session lives.
#include "TestClient.h"
#include "TestServer.h"

#include "InputHandler.h"
#include "RecordingInjector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>
#include <vector>

using namespace Joyvane;
using namespace JoyvaneTest;

namespace {

DeviceID MakeDeviceID(uint32_t number) {
    DeviceID deviceID{};
    std::memcpy(deviceID.data(), &number, sizeof number);
    deviceID[15] = 0xaa;
    return deviceID;
}

class SessionTable : public ::testing::Test {
protected:
    // Opens the device, with a connection whose closer counts its calls when connected.
    uint32_t Open(uint32_t number, bool connected) {
        std::function<void()> closer;
        if (connected) {
            closer = [this] { ++closerCalls; };
        }
        return server.OpenSession(MakeDeviceID(number), "device", DeviceKind::App, 0, closer);
    }
    bool IsListed(uint32_t session) {
        try {
            server.GetDeviceBySession(session);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    // Activity strictly later than any before, whatever the clock's resolution.
    void Touch(uint32_t session) {
        const auto before = Device::Clock::now();
        while (Device::Clock::now() == before) {
        }
        server.GetDeviceBySession(session)->RecordActivity();
    }
    std::size_t Count() {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        return rows.size();
    }

    TestServer fixture;
    Server& server = fixture.GetServer();
    int closerCalls = 0;
};

TEST_F(SessionTable, ANewDeviceBeyondTheLimitRemovesTheLeastRecentlyActiveIdleEntry) {
    ASSERT_EQ(Server::MaxSessions, 1024u);
    std::vector<uint32_t> sessions;
    for (uint32_t number = 0; number < Server::MaxSessions; ++number) {
        // Every fourth device keeps its connection open.
        sessions.push_back(Open(number, number % 4 == 0));
        ASSERT_NE(sessions.back(), 0u);
    }
    // Activity from the end backwards: the first devices are now the most recently active,
    // except for three touched again, and the two oldest idle ones are 1023 and 1022.
    for (auto session = sessions.rbegin(); session != sessions.rend(); ++session) {
        Touch(*session);
    }
    for (std::size_t index : {1023u, 1019u, 1018u}) {
        Touch(sessions[index]);
    }
    const std::vector<std::size_t> expectedOrder = {1022, 1021, 1017, 1015, 1014, 1013};
    for (std::size_t removed = 0; removed < expectedOrder.size(); ++removed) {
        ASSERT_NE(Open(5000 + static_cast<uint32_t>(removed), false), 0u);
        EXPECT_EQ(Count(), Server::MaxSessions);
        for (std::size_t index = 0; index < sessions.size(); ++index) {
            const bool shouldGo =
                std::find(expectedOrder.begin(), expectedOrder.begin() + removed + 1, index) !=
                expectedOrder.begin() + removed + 1;
            ASSERT_EQ(IsListed(sessions[index]), !shouldGo) << "entry " << index;
        }
    }
    // Entries without a connection were removed: nothing to close.
    EXPECT_EQ(closerCalls, 0);
    // A known device replaces its own entry and removes nobody else.
    ASSERT_NE(Open(1, false), 0u);
    EXPECT_EQ(Count(), Server::MaxSessions);
    EXPECT_TRUE(IsListed(sessions[1011]));
}

TEST_F(SessionTable, WhenEveryEntryHasAnOpenConnectionANewDeviceIsRefused) {
    std::vector<uint32_t> sessions;
    for (uint32_t number = 0; number < Server::MaxSessions; ++number) {
        sessions.push_back(Open(number, true));
    }
    EXPECT_EQ(Open(9000, false), 0u);
    EXPECT_EQ(Open(9001, true), 0u);
    EXPECT_EQ(Count(), Server::MaxSessions);
    EXPECT_EQ(closerCalls, 0);
    for (uint32_t session : sessions) {
        ASSERT_TRUE(IsListed(session));
    }
    // A device already listed still gets a new session: it replaces its own entry, and the
    // old control connection stays open.
    const uint32_t again = Open(7, true);
    EXPECT_NE(again, 0u);
    EXPECT_EQ(closerCalls, 0);
    // Once one connection has closed, its entry makes room, even though it is not the oldest.
    server.ConnectionClosed(sessions[500]);
    EXPECT_NE(Open(9002, true), 0u);
    EXPECT_FALSE(IsListed(sessions[500]));
    EXPECT_EQ(Open(9003, false), 0u);

    // A control client refused a session: its connection is closed without a reply.
    server.Start();
    TestClient client(server.GetControlPort());
    client.Send(EncodeOpenSessionRequest({MakeDeviceID(9004), "late"}, 0));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(SessionTable, ARowSaysWhetherItsConnectionIsOpenAndWhenItClosed) {
    const uint32_t connected = Open(1, true);
    const uint32_t without = Open(2, false);
    auto row = [&](uint32_t session) {
        std::vector<SessionInfo> rows;
        server.GetSessions(rows);
        auto found = std::find_if(rows.begin(), rows.end(), [&](const SessionInfo& info) {
            return info.sessionID == session;
        });
        EXPECT_NE(found, rows.end());
        return found == rows.end() ? SessionInfo{} : *found;
    };
    EXPECT_TRUE(row(connected).connected);
    EXPECT_FALSE(row(connected).timeLeft);
    EXPECT_FALSE(row(without).connected);
    EXPECT_FALSE(row(without).timeLeft);

    const auto before = Device::Clock::now();
    server.ConnectionClosed(connected);
    const auto after = Device::Clock::now();
    const SessionInfo left = row(connected);
    EXPECT_FALSE(left.connected);
    ASSERT_TRUE(left.timeLeft);
    EXPECT_GE(*left.timeLeft, before);
    EXPECT_LE(*left.timeLeft, after);
    // Closing again changes nothing: the time is the first close's.
    server.ControlConnectionClosed(connected);
    EXPECT_EQ(row(connected).timeLeft, left.timeLeft);
    EXPECT_EQ(closerCalls, 0);
}

// Whatever ends a session, the session itself lives on until the input thread has released
// what it holds, so that what it owns goes after that; and its connection is closed once.
TEST_F(SessionTable, AnEndedSessionLivesUntilWhatItHoldsIsReleased) {
    RecordingInjector injector;
    InputHandler handler(server.GetInputParts(injector));
    struct Ending {
        const char* name;
        DeviceKind kind;
        std::function<void(uint32_t)> end;
        // Whether the session's connection is closed.
        bool closes;
    };
    auto replace = [&](uint32_t session) {
        server.OpenSession(server.GetDeviceBySession(session)->GetID(), "again");
    };
    const Ending endings[] = {
        {"Disconnect", DeviceKind::App, [&](uint32_t session) { server.Disconnect(session); },
         true},
        // A control connection stands for no session and stays; a page is its session.
        {"replaced app", DeviceKind::App, replace, false},
        {"replaced page", DeviceKind::Web, replace, true},
        {"block", DeviceKind::App,
         [&](uint32_t session) {
             server.BlockDevice(server.GetDeviceBySession(session)->GetID(), "blocked");
         },
         true},
        {"every session", DeviceKind::App, [&](uint32_t) { server.GetSessionTable().EndAll(); },
         true},
    };
    uint32_t number = 100;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const int closedBefore = closerCalls;
        const uint32_t session = server.OpenSession(MakeDeviceID(++number), "device", ending.kind,
                                                    0, [this] { ++closerCalls; });
        std::weak_ptr<Session> weak = server.GetSessionTable().GetSession(session);
        ending.end(session);
        EXPECT_FALSE(IsListed(session));
        EXPECT_EQ(closerCalls, closedBefore + (ending.closes ? 1 : 0));
        EXPECT_FALSE(weak.expired());
        handler.HandleQueued();
        EXPECT_TRUE(weak.expired());
    }
}

} // namespace
