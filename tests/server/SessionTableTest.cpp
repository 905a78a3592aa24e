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
    // Addresses in host byte order: this machine's, and a range of others.
    static constexpr uint32_t Home = 0x7F000001;
    static constexpr uint32_t Elsewhere = 0x0A000001;

    // Opens the device from address, with a connection whose closer counts its calls when
    // connected.
    uint32_t Open(uint32_t number, bool connected, uint32_t address = 0) {
        std::function<void()> closer;
        if (connected) {
            closer = [this] { ++closerCalls; };
        }
        return server.OpenSession(MakeDeviceID(number), "device", DeviceKind::App, address, closer);
    }
    void Play(uint32_t session) { server.GetDeviceBySession(session)->RecordInput(); }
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

// Sessions of one address beyond its share end that address's own: first what never played,
// then what has no connection, then the least recently active. Other addresses lose nothing.
TEST_F(SessionTable, AnAddressBeyondItsShareEndsItsOwnEntries) {
    ASSERT_EQ(::SessionTable::MaxSessionsPerAddress, 4u);
    const uint32_t other = Open(90, true, Elsewhere);
    struct Entry {
        const char* name;
        bool played;
        bool connected;
    };
    // Opened in this order, each later active than the one before.
    const Entry entries[] = {
        {"played, connected", true, true},
        {"never played, connected", false, true},
        {"played, without connection", true, false},
        {"never played, without connection", false, false},
    };
    std::vector<uint32_t> sessions;
    for (const Entry& entry : entries) {
        sessions.push_back(Open(static_cast<uint32_t>(sessions.size()), entry.connected, Home));
        if (entry.played) {
            Play(sessions.back());
        }
        Touch(sessions.back());
    }
    // Newcomers of the address play and keep their connections, so the old entries go first.
    const std::size_t expectedOrder[] = {3, 1, 2, 0};
    for (std::size_t step = 0; step < std::size(expectedOrder); ++step) {
        SCOPED_TRACE(entries[expectedOrder[step]].name);
        const uint32_t newcomer = Open(100 + static_cast<uint32_t>(step), true, Home);
        ASSERT_NE(newcomer, 0u);
        Play(newcomer);
        Touch(newcomer);
        for (std::size_t index = 0; index < sessions.size(); ++index) {
            const bool gone = std::find(expectedOrder, expectedOrder + step + 1, index) !=
                              expectedOrder + step + 1;
            EXPECT_EQ(IsListed(sessions[index]), !gone) << entries[index].name;
        }
        EXPECT_TRUE(IsListed(other));
        EXPECT_EQ(Count(), 5u);
    }
    // The connected entries that gave way were closed.
    EXPECT_EQ(closerCalls, 2);
}

// At the total, the address holding the most gives way, with what never played; a device that
// played is never ended for one of another address, which is refused instead.
TEST_F(SessionTable, AFullTableTakesFromTheAddressHoldingTheMostAndNeverAnotherAddresssPlayer) {
    ASSERT_EQ(Server::MaxSessions, 1024u);
    // Three sessions of each of 340 addresses, then the last four of one address, the most
    // recently active of all.
    std::vector<uint32_t> sessions;
    for (uint32_t number = 0; number < 1020; ++number) {
        sessions.push_back(Open(number, number % 2 == 0, Elsewhere + number / 3));
        ASSERT_NE(sessions.back(), 0u);
        Touch(sessions.back());
    }
    const uint32_t most = Elsewhere + 1000;
    for (uint32_t number = 1020; number < 1024; ++number) {
        sessions.push_back(Open(number, true, most));
        Touch(sessions.back());
    }
    ASSERT_EQ(Count(), Server::MaxSessions);
    const uint32_t newcomer = Open(5000, true, Home);
    ASSERT_NE(newcomer, 0u);
    EXPECT_EQ(Count(), Server::MaxSessions);
    // The oldest of the address holding four went, though it was active after all others.
    EXPECT_FALSE(IsListed(sessions[1020]));
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(),
                            [&](uint32_t session) { return !IsListed(session); }),
              1);
    // Every entry plays now: a device of another address finds no room; a client refused a
    // session has its connection closed without a reply.
    Play(newcomer);
    for (uint32_t session : sessions) {
        if (IsListed(session)) {
            Play(session);
        }
    }
    const int closedBefore = closerCalls;
    EXPECT_EQ(Open(6000, true, Home + 1), 0u);
    server.Start();
    TestClient client(server.GetControlPort(), std::chrono::seconds(10), "127.0.0.9");
    client.Send(EncodeOpenSessionRequest({MakeDeviceID(6001), "late"}, 0));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(Count(), Server::MaxSessions);
    EXPECT_EQ(closerCalls, closedBefore);
    // A device of an address already listed takes the place of one of its own address's, the
    // one without a connection.
    ASSERT_NE(Open(6002, false, Elsewhere), 0u);
    EXPECT_TRUE(IsListed(sessions[0]));
    EXPECT_FALSE(IsListed(sessions[1]));
    EXPECT_TRUE(IsListed(sessions[2]));
    EXPECT_EQ(closerCalls, closedBefore);
    // A known device replaces its own entry and removes nobody else.
    ASSERT_NE(Open(5000, true, Home), 0u);
    EXPECT_FALSE(IsListed(newcomer));
    EXPECT_EQ(Count(), Server::MaxSessions);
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
