/*
 * Checks the control protocol from the client's side: each test starts a server of its own on
 * temporary folders, connects to its control port and compares the replies with freshly encoded
 * messages. Requests normally come from the Encode functions, while malformed ones are put
 * together by hand. A session has to be opened first, because later requests name its ID. Where a
 * reply alone proves too little, the test also looks up the device by its session in the server
 * and inspects its state.
 */
#include "ServerTestSupport.h"
#include "Files.h"
#include "TestClient.h"

#include "Configuration.h"
#include "Device.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace ServerTest;
using namespace std::chrono_literals;

const char OtherUUID[] = "11111111-2222-3333-4444-555555555555";

// The length goes into the header as given, whatever the size of the body, so a test can announce
// more or less than it sends. The timestamp is left at 0.
Bytes Raw(uint32_t type, uint32_t length, const Bytes& body = {}) {
    Bytes message(MessageHeader::Size);
    MessageHeader{type, length, 0}.Encode(message.data());
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

class Protocol : public ::testing::Test {
protected:
    // The port is known only once the server has started. A fatal failure here keeps the test body
    // from running against no server.
    void SetUp() override {
        server = folders.MakeServer();
        server->Start();
        port = server->GetControlPort();
        ASSERT_GT(port, 0);
    }

    // The next bytes must be exactly the expected message, whose timestamp is ignored; the
    // server's must be the current time.
    static void ExpectMessage(TestClient& client, Bytes expected) {
        // Takes exactly as many bytes as expected and leaves the rest in the stream for the next
        // read. A fatal check ends only this helper, and the calling test goes on.
        auto received = client.Receive(expected.size());
        ASSERT_TRUE(received) << "no complete reply of " << expected.size() << " bytes";
        MessageHeader header = MessageHeader::Decode(received->data());
        const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
        EXPECT_LE(header.timestamp, now);
        EXPECT_GE(header.timestamp + 60, now);
        // Bytes 8 to 15 hold the timestamp, behind the 4-byte type and the 4-byte length. Expected
        // messages are encoded with time 0, so blanking it here lets all the rest be compared at
        // once.
        std::fill(received->begin() + 8, received->begin() + 16, 0);
        EXPECT_EQ(*received, expected);
    }

    static void ExpectError(TestClient& client, const std::string& text) {
        ExpectMessage(client, EncodeErrorReply(text, 0));
    }

    // Declared before the server so that the folders it works on are removed only after it is
    // gone.
    TestFolders folders;
    std::unique_ptr<Server> server;
    int port = 0;
};

TEST_F(Protocol, ANewSessionIDTellsNothingOfOthersAndTheOldOneStopsWorking) {
    TestClient client(port);
    const auto device = MakeDeviceID(1);
    const uint32_t first = client.OpenSession(device);
    // The same device opens again on the same connection. The first ID must stop working at once,
    // for requests as well as for lookups in the server.
    ASSERT_TRUE(client.Send(EncodeOpenSessionRequest({device, "phone"}, 0)));
    const Reply reopened = client.ReadReply();
    ASSERT_EQ(reopened.header.type, SessionReplyType);
    const uint32_t second = DecodeReplyValue(reopened.body);
    ASSERT_TRUE(client.Send(EncodeGamePadListRequest(first, 0)));
    ExpectError(client, "Invalid session.");
    EXPECT_THROW(server->GetDeviceBySession(first), std::runtime_error);
    EXPECT_EQ(server->GetDeviceBySession(second)->GetID(), device);
    // Sessions opened one after another, by several devices and connections, are drawn at
    // random: never 0, never twice, none near the one before it, high bits and low set alike.
    std::vector<uint32_t> ids{first, second};
    // Seeds 2 to 65 give 64 more devices, each on its own connection, which makes 66 IDs with the
    // two above.
    for (unsigned char seed = 2; seed < 66; ++seed) {
        TestClient other(port);
        ids.push_back(other.OpenSession(MakeDeviceID(seed)));
    }
    // Sorts a copy: equal IDs become neighbours and the smallest comes first, while the original
    // order is still needed for the distances below.
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_NE(sorted.front(), 0u);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        // Takes the smaller from the larger, because an unsigned difference the other way round
        // would wrap to a huge number and hide two close IDs.
        const uint32_t distance = ids[i] > ids[i - 1] ? ids[i] - ids[i - 1] : ids[i - 1] - ids[i];
        // With evenly drawn 32-bit IDs, one of the 65 pairs falls this close about 3 times in
        // 100,000 runs, so a failure almost certainly means the IDs are not random.
        EXPECT_GT(distance, 1024u) << ids[i - 1] << " then " << ids[i];
    }
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](uint32_t id) { return id >> 31; }));
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](uint32_t id) { return !(id >> 31); }));
}

// A session belongs to the address that opened it: a connection from another address, with
// the right ID, learns nothing and changes nothing.
TEST_F(Protocol, ARequestNamingASessionOfAnotherAddressIsAnInvalidSession) {
    TestClient owner(port, 10s, "127.0.0.2");
    const uint32_t session = owner.OpenSession(MakeDeviceID(1));
    auto device = server->GetDeviceBySession(session);
    // Noted before the stranger speaks, to show below that refused requests do not count as
    // activity of the owner's device.
    const auto activity = device->GetLastActivity();
    TestClient stranger(port, 10s, "127.0.0.3");
    // The stranger has a valid session of its own, so the refusals can only come from the session
    // it names.
    stranger.OpenSession(MakeDeviceID(2));
    const std::vector<Bytes> requests = {
        EncodeGamePadListRequest(session, 0),
        EncodeGamePadRequest({session, UUIDOf(DefaultUUID)}, 0),
        EncodeConfigurationListRequest(session, 0),
        EncodeSelectConfigurationRequest({session, "Stranger's"}, 0),
    };
    for (const Bytes& request : requests) {
        ASSERT_TRUE(stranger.Send(request));
        ExpectError(stranger, "Invalid session.");
    }
    EXPECT_FALSE(device->GetGamePad());
    EXPECT_FALSE(device->GetConfiguration());
    EXPECT_EQ(device->GetLastActivity(), activity);
    // The owner's own connection, and another of its address, are served.
    TestClient again(port, 10s, "127.0.0.2");
    ASSERT_TRUE(again.Send(EncodeConfigurationListRequest(session, 0)));
    EXPECT_EQ(again.ReadReply().header.type, ConfigurationListReplyType);
}

// A connection stands for no session: another connection opening a session for the same
// device invalidates the old session ID, and this connection goes on serving.
TEST_F(Protocol, AnotherConnectionReplacingTheSessionLeavesThisOneOpen) {
    TestClient first(port);
    TestClient second(port);
    const auto device = MakeDeviceID(1);
    const uint32_t old = first.OpenSession(device);
    const uint32_t replacing = second.OpenSession(device);
    ASSERT_TRUE(first.Send(EncodeGamePadListRequest(old, 0)));
    ExpectError(first, "Invalid session.");
    // The ID was opened on the second connection and is used on the first. Both come from the same
    // address, and that is what counts.
    ASSERT_TRUE(first.Send(EncodeGamePadListRequest(replacing, 0)));
    const Reply list = first.ReadReply();
    ASSERT_EQ(list.header.type, GamePadListReplyType);
    // The reply body holds only the number of records, and the records follow it. They have to be
    // read off here, or they would be taken for the start of the next reply.
    ASSERT_TRUE(first.Receive(DecodeReplyValue(list.body) * GamePadRecordSize));
    // Each may open another session; only Disconnect closes a connection.
    const uint32_t again = first.OpenSession(device);
    EXPECT_TRUE(second.StaysSilent(0ms));
    // Closes the connection that opened the named session, which is the first one.
    server->Disconnect(again);
    EXPECT_TRUE(first.WaitClosed());
}

TEST_F(Protocol, DeviceNameIsCutTo31Bytes) {
    TestClient client(port);
    // The first 16 bytes are the device ID and the other 32 the name. The name fills its field
    // without a terminating zero, so its last byte is given up: 32 become 31.
    Bytes body(48, 'x');
    ASSERT_TRUE(client.Send(Raw(OpenSessionRequestType, 48, body)));
    Reply reply = client.ReadReply();
    ASSERT_EQ(reply.header.type, SessionReplyType);
    auto device = server->GetDeviceBySession(DecodeReplyValue(reply.body));
    EXPECT_EQ(device->GetName(), std::string(31, 'x'));
    EXPECT_EQ(device->GetID(), (DeviceID{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x',
                                         'x', 'x', 'x', 'x'}));
}

TEST_F(Protocol, GamePadListCarriesEveryInstalledGamePad) {
    MakePackage(folders.GamePads() + "/long.gamepad", PackageText(std::string(40, 'L'), OtherUUID));
    // The server was already started in SetUp, so a package added afterwards has to be loaded
    // explicitly.
    server->LoadGamePads();
    TestClient client(port);
    uint32_t session = client.OpenSession(MakeDeviceID(3));
    ASSERT_TRUE(client.Send(EncodeGamePadListRequest(session, 0)));
    ExpectMessage(client, EncodeGamePadListReply({{UUIDOf(DefaultUUID), DefaultName},
                                                  {UUIDOf(OtherUUID), std::string(31, 'L')}},
                                                 0));
}

TEST_F(Protocol, GamePadRequestSendsThePackageUnchanged) {
    const std::string path = folders.GamePads() + "/big.gamepad";
    MakePackage(path, PackageText("Big", OtherUUID), 100001);
    server->LoadGamePads();
    const std::string package = ReadFile(path);
    TestClient client(port);
    uint32_t session = client.OpenSession(MakeDeviceID(4));
    ASSERT_TRUE(client.Send(EncodeGamePadRequest({session, UUIDOf(OtherUUID)}, 0)));
    // The message itself only announces the size. The package follows as plain bytes, and the
    // count read next has to match it exactly.
    ExpectMessage(client, EncodeGamePadDataReply(static_cast<uint32_t>(package.size()), 0));
    auto data = client.Receive(package.size());
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), package);
    // The device got its own copy, and nothing more was sent.
    auto gamePad = server->GetDeviceBySession(session)->GetGamePad();
    ASSERT_TRUE(gamePad);
    EXPECT_EQ(gamePad->GetName(), "Big");
    EXPECT_TRUE(client.StaysSilent(100ms));
    // The connection goes on.
    ASSERT_TRUE(client.Send(EncodeConfigurationListRequest(session, 0)));
    ExpectMessage(client, EncodeConfigurationListReply({}, 0));
}

TEST_F(Protocol, GamePadRequestErrors) {
    const std::string path = folders.GamePads() + "/gone.gamepad";
    MakePackage(path, PackageText("Gone", OtherUUID));
    server->LoadGamePads();
    // Removed after loading, so the server still knows the gamepad but can no longer read its
    // file. The client is told the same as for an unknown one.
    std::filesystem::remove(path);
    TestClient client(port);
    uint32_t session = client.OpenSession(MakeDeviceID(5));
    const struct {
        uint32_t session;
        std::string uuid;
        std::string error;
    } cases[] = {
        {session + 1000, DefaultUUID, "Invalid session."},
        {session, "00000000-0000-0000-0000-000000000000", "Gamepad was not found."},
        {session, "ffffffff-ffff-ffff-ffff-ffffffffffff", "Gamepad was not found."},
        {session, OtherUUID, "Gamepad was not found."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(client.Send(EncodeGamePadRequest({c.session, UUIDOf(c.uuid)}, 0)));
        ExpectError(client, c.error);
    }
    // None of the failed requests may leave a gamepad on the device, not even the one whose
    // package had been loaded.
    EXPECT_FALSE(server->GetDeviceBySession(session)->GetGamePad());
}

TEST_F(Protocol, ConfigurationListAndSelection) {
    auto racing = std::make_shared<Configuration>("Racing");
    racing->SetValue(ConfigurationKey{UUIDOf(DefaultUUID), 0}, ConfigurationValue{{97, -1, -1}});
    server->StoreConfiguration(racing, "Racing");
    // Written straight into the folder without telling the server, so the list has to find it
    // there. Its 40-character name also shows the cut to 31.
    WriteFile(folders.Configurations() + "/" + std::string(40, 'c') + ".config", "");
    TestClient client(port);
    uint32_t session = client.OpenSession(MakeDeviceID(6));
    ASSERT_TRUE(client.Send(EncodeConfigurationListRequest(session, 0)));
    Reply reply = client.ReadReply();
    ASSERT_EQ(reply.header.type, ConfigurationListReplyType);
    // Three entries for two stored configurations: the built-in default is listed too.
    ASSERT_EQ(DecodeReplyValue(reply.body), 3u);
    auto records = client.Receive(3 * NameRecordSize);
    ASSERT_TRUE(records);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 3; ++i) {
        names.push_back(DecodeNameRecord(ByteView(*records).subspan(i * NameRecordSize)));
        // The last byte of a record stays zero even for a name that was cut, so a reader always
        // finds the end of the text.
        EXPECT_EQ((*records)[i * NameRecordSize + NameRecordSize - 1], 0);
    }
    EXPECT_EQ(names[0], "<Default>");
    // Only the place of the default, in front, is fixed. The others are sorted here because their
    // order is not part of what is checked.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names[1], "Racing");
    EXPECT_EQ(names[2], std::string(31, 'c'));

    auto device = server->GetDeviceBySession(session);
    ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({session, "Racing"}, 0)));
    ExpectMessage(client, EncodeSelectConfigurationReply(0));
    ASSERT_TRUE(device->GetConfiguration());
    EXPECT_EQ(device->GetConfiguration()->GetName(), "Racing");
    ConfigurationValue value;
    // Looks up a stored key to show that the content was selected along with the name.
    EXPECT_TRUE(device->GetConfiguration()->GetValue({UUIDOf(DefaultUUID), 0}, value));

    // A failed selection keeps the configuration; "<Default>" clears it.
    const char* unknown[] = {"Missing", "../Racing", "/etc/passwd", "Racing/..", ""};
    for (const char* name : unknown) {
        ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({session, name}, 0)));
        ExpectError(client, "Configuration not found.");
        ASSERT_TRUE(device->GetConfiguration()) << name;
    }
    ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({session + 7, "Racing"}, 0)));
    ExpectError(client, "Invalid session.");
    ASSERT_TRUE(client.Send(EncodeSelectConfigurationRequest({session, "<Default>"}, 0)));
    ExpectMessage(client, EncodeSelectConfigurationReply(0));
    // Having no configuration is how the server represents the default, so selecting it leaves a
    // null pointer.
    EXPECT_FALSE(device->GetConfiguration());
}

TEST_F(Protocol, InvalidSessionForEveryRequestThatNamesOne) {
    TestClient client(port);
    // No session has been opened on this server at all, so any number will do as an ID that does
    // not exist.
    const Bytes requests[] = {
        EncodeGamePadListRequest(12345, 0),
        EncodeGamePadRequest({12345, UUIDOf(DefaultUUID)}, 0),
        EncodeConfigurationListRequest(12345, 0),
        EncodeSelectConfigurationRequest({12345, "<Default>"}, 0),
    };
    for (const Bytes& request : requests) {
        ASSERT_TRUE(client.Send(request));
        ExpectError(client, "Invalid session.");
    }
}

TEST_F(Protocol, UnknownTypesGetNoAnswerAndTheConnectionStays) {
    TestClient client(port);
    for (uint32_t type : {0u, 6u, 7u, 8u, 13u, 15u, 16u, 0xffffffffu}) {
        // Each message carries a four-byte body that the server has to read past. If it did not,
        // those bytes would be taken for the next header and the session opened at the end would
        // fail.
        ASSERT_TRUE(client.Send(Raw(type, 4, {0, 0, 0, 1})));
    }
    EXPECT_TRUE(client.StaysSilent(200ms));
    EXPECT_NE(client.OpenSession(MakeDeviceID(7)), 0u);
}

TEST_F(Protocol, ShortBodiesReadAsZeroes) {
    TestClient client(port);
    uint32_t session = client.OpenSession(MakeDeviceID(8));
    // A GamePadRequest whose body stops after the session ID asks for the zero UUID.
    Bytes sessionOnly(4);
    // The ID is sent with its highest byte first: 0x01020304 becomes the bytes 1, 2, 3, 4.
    sessionOnly[0] = static_cast<unsigned char>(session >> 24);
    sessionOnly[1] = static_cast<unsigned char>(session >> 16);
    sessionOnly[2] = static_cast<unsigned char>(session >> 8);
    sessionOnly[3] = static_cast<unsigned char>(session);
    ASSERT_TRUE(client.Send(Raw(GamePadRequestType, 4, sessionOnly)));
    // That the gamepad is missing, and not the session, proves that the four bytes sent were read
    // and only the absent UUID was filled with zeroes.
    ExpectError(client, "Gamepad was not found.");
    // An open request of one byte: device ID 0x01 and fifteen zeroes, empty name.
    ASSERT_TRUE(client.Send(Raw(OpenSessionRequestType, 1, {1})));
    Reply reply = client.ReadReply();
    ASSERT_EQ(reply.header.type, SessionReplyType);
    auto device = server->GetDeviceBySession(DecodeReplyValue(reply.body));
    EXPECT_EQ(device->GetID(), (DeviceID{1}));
    EXPECT_EQ(device->GetName(), "");
}

// Requests after which the server ends the connection without a word.
TEST_F(Protocol, UnreadableRequestsEndTheConnection) {
    // The vanish flag marks messages that break off. The others are refused on their announced
    // length: 0 is too short, 49 is one more than an open request can hold, and 0xfffffff0 must
    // not be waited for.
    const struct {
        const char* what;
        Bytes bytes;
        bool vanish;
    } cases[] = {
        {"empty body", Raw(OpenSessionRequestType, 0), false},
        {"length 49", Raw(OpenSessionRequestType, 49, Bytes(49, 1)), false},
        {"length 4 billion", Raw(GamePadListRequestType, 0xfffffff0u, Bytes(64, 1)), false},
        {"short header", Bytes{0, 0, 0, 1, 0, 0}, true},
        {"short body", Raw(OpenSessionRequestType, 48, Bytes(20, 1)), true},
    };
    for (const auto& c : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.Send(c.bytes)) << c.what;
        if (c.vanish) {
            // Ends only the sending side, so the server meets the end of the stream in the middle
            // of a message while the client can still see it close.
            client.ShutdownWrite();
        }
        EXPECT_TRUE(client.WaitClosed()) << c.what;
    }
    // A new connection shows that the server as a whole goes on after dropping the five before it.
    TestClient after(port);
    EXPECT_NE(after.OpenSession(MakeDeviceID(9)), 0u);
}

} // namespace
