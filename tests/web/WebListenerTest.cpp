/*
 * Tests the web gamepad's port from outside, as a browser would use it: plain HTTP requests first,
 * then WebSocket pages that play. The first fixture adds helpers that put the current secret into
 * a target and take a page through its opening messages; the second builds on it and compares what
 * pages send with the events a recording injector receives. A page upgrades at /ws, says Hello,
 * and reads Ready, the list of further message types and its Status, in that order, before a test
 * goes on. The secret, port, listener and test server are shared through the fixture, so a test
 * that renews the secret must update the fixture's copy as well. Because the server works on
 * threads of its own, tests wait for a reply, an event or a player count before they check the
 * outcome.
 */
#include "Files.h"
#include "TestClient.h"
#include "TestServer.h"
#include "WaitFor.h"
#include "WebServing.h"
#include "WebTestClient.h"

#include "Socket.h"
#include "NetworkAddresses.h"
#include "WebListener.h"
#include "WebResources.h"

#include "Datagrams.h"
#include "KeyNames.h"
#include "WebMessages.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;
using namespace std::chrono_literals;
using Event = RecordingInjector::Event;

// The whole refusal, byte for byte. Comparing complete responses with it also shows that no
// further header and no body came along.
const std::string Forbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string BuiltInUUIDText = "16F628FA-215C-49D8-B651-E3DB524E3A3E";

// The code stands at offset 9, right after "HTTP/1.1 ". Anything too short or not HTTP/1.x gives
// -1, which no expected status matches.
int StatusOf(const std::string& response) {
    return response.size() > 12 && response.starts_with("HTTP/1.")
               ? std::stoi(response.substr(9, 3))
               : -1;
}

// Gives an empty string both for an empty body and for a response whose head never ended, so tests
// check the status beside it.
std::string BodyOf(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The page a stale or mistyped link shows, with the status of a refusal.
bool IsStaleLinkPage(const std::string& response) {
    return StatusOf(response) == 403 &&
           BodyOf(response).find("<p>This link is out of date or incomplete. Scan the code in "
                                 "the Devices window on the desktop again.</p>") !=
               std::string::npos;
}

// The line break in front of the name keeps a match from starting in the middle of another
// header's name. The 4 added to the name's length covers that line break and the colon and space.
// For the last header the second find fails, and substr then runs to the end of the head. The name
// is matched with its exact case, and an absent header gives an empty string.
std::string HeaderOf(const std::string& response, const std::string& name) {
    const std::string head = response.substr(0, response.find("\r\n\r\n"));
    const auto start = head.find("\r\n" + name + ": ");
    if (start == std::string::npos) {
        return {};
    }
    const auto value = start + name.size() + 4;
    return head.substr(value, head.find("\r\n", value) - value);
}

// Every byte of the ID is the seed, so different seeds are different devices and the same seed is
// the same device again.
DeviceID Device(unsigned char seed) {
    DeviceID id{};
    id.fill(seed);
    return id;
}

// The session ID lies in bytes 2 to 5, lowest byte first, so the caller needs a Ready of at least
// 6 bytes. The last byte is widened to unsigned before the shift, since a value of 0x80 or more
// would otherwise reach the sign bit of an int.
uint32_t SessionOfReady(const Bytes& ready) {
    return ready[2] | (ready[3] << 8) | (ready[4] << 16) | (uint32_t(ready[5]) << 24);
}

// Adds the requests and the opening exchange that the tests share. The helpers read the fixture's
// port and secret at the time of the call, so they follow a secret changed in the middle of a
// test.
class WebListening : public WebServing {
protected:
    std::string Get(const std::string& target, const std::string& headers = "") {
        return WebTestClient::Get(port, target, headers);
    }

    // Appends the secret as a further parameter if the target already has a query: "/ws" becomes
    // "/ws?k=...", and "/a?x=1" becomes "/a?x=1&k=...".
    std::string WithSecret(const std::string& target) {
        return target + (target.find('?') == std::string::npos ? "?k=" : "&k=") + secret;
    }

    // A page that said Hello and got its Ready and Status; the Ready is kept in ready.
    std::unique_ptr<WebTestClient> OpenPage(const WebHello& hello, Bytes* ready = nullptr,
                                            WebStatus status = WebStatus::Playing) {
        // The checks in here are EXPECTs because a function that returns a value cannot use
        // ASSERT. The frames are read in the order the server sends them, so on return nothing of
        // the opening is left to be mistaken for a later answer.
        auto page = std::make_unique<WebTestClient>(port);
        EXPECT_TRUE(page->Upgrade(WithSecret("/ws"))) << page->GetResponse();
        EXPECT_TRUE(page->SendMessage(EncodeWebHello(hello)));
        WebTestClient::Frame answer = page->ReadFrame();
        EXPECT_EQ(answer.opcode, 2);
        EXPECT_FALSE(answer.payload.empty());
        // A page that was refused gets no further opening frames, so the rest is not read. The
        // empty check comes first because the type is the payload's first byte.
        if (answer.payload.empty() || answer.payload[0] != WebReadyType) {
            ADD_FAILURE() << "no Ready";
            return page;
        }
        if (ready != nullptr) {
            *ready = answer.payload;
        }
        // What this server takes beyond the first four: sticks, sensors and touch.
        EXPECT_EQ(page->ReadFrame().payload,
                  (Bytes{WebTakesType, 3, WebStickType, WebSensorsType, WebTouchType}));
        // The caller names the Status it expects: Playing by default, or Waiting when the desktop
        // has still to allow the device.
        EXPECT_EQ(page->ReadFrame().payload, EncodeWebStatus(status));
        return page;
    }

    // The name follows from the seed, so device 1 is "phone 1". Without further arguments the page
    // asks for no configuration and sends an all-zero gamepad ID.
    static WebHello HelloOf(unsigned char device, const std::string& configuration = "",
                            const UUID& gamePad = UUID{}) {
        return WebHello{Device(device), gamePad, configuration, "phone " + std::to_string(device)};
    }
};

TEST_F(WebListening, WithoutTheRightSecretNothingOfTheDesktopIsGiven) {
    // The near misses: the secret without its last character, and one of full length that differs
    // in the last character alone. The replacement is B if the secret happens to end in A, as it
    // would otherwise be the right secret.
    const std::string cut = secret.substr(0, secret.size() - 1);
    const std::string wrongLast = cut + (secret.back() == 'A' ? "B" : "A");
    struct Case {
        std::string target;
        std::string headers;
    };
    // Besides missing, empty, short and overlong secrets, these cover the parameter's name in
    // upper case and a secret given twice. With a wrong value first and the right one second the
    // request is still refused, so a later k does not make up for the first.
    const std::vector<Case> cases = {
        {"/api/gamepads", ""},
        {"/api/gamepads?k=", ""},
        {"/api/gamepads?k=" + cut, ""},
        {"/api/gamepads?k=" + wrongLast, ""},
        {"/api/gamepads?k=" + secret + "A", ""},
        {"/api/gamepads?k=" + std::string(400, 'A'), ""},
        {"/api/gamepads?K=" + secret, ""},
        {"/api/gamepads/" + BuiltInUUIDText + "/image.png?k=" + cut, ""},
        {"/api/gamepads/" + BuiltInUUIDText, ""},
        {"/api/configurations?x=1&k=" + wrongLast + "&k=" + secret, ""},
        {"/api", ""},
        {"/ws", ""},
        // The secret travels in the address alone: a cookie carries nothing.
        {"/api/configurations", "Cookie: joyvane-k=" + secret + "\r\n"},
    };
    // No secret gets the same answer as a wrong one, and /api, which is no resource even with the
    // right secret, is refused alike. The reply therefore does not tell which paths exist.
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.target, c.headers), Forbidden) << c.target << " " << c.headers;
    }
    // A refused upgrade is answered as plain HTTP with the same 403, so the connection never
    // becomes a WebSocket.
    for (const std::string& target : {std::string("/ws"), "/ws?k=" + wrongLast, "/ws?k=" + cut}) {
        WebTestClient page(port);
        EXPECT_FALSE(page.Upgrade(target));
        EXPECT_EQ(page.GetResponse(), Forbidden) << target;
    }
    // The page at a link whose secret is wrong, as a stale or mistyped link opens it, says what
    // to do; any other request with a wrong secret gets the status alone.
    for (const std::string& target :
         {std::string("/?k="), "/?k=" + cut, "/?k=" + wrongLast, "/?k=" + secret + "A",
          "/index.html?k=" + cut, "/?k=" + std::string(400, 'A')}) {
        // The page that explains the stale link is itself sent with 403. It must neither contain
        // the valid secret nor run a script.
        const std::string answer = Get(target);
        EXPECT_TRUE(IsStaleLinkPage(answer)) << target << "\n" << answer;
        EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_EQ(BodyOf(answer).find(secret), std::string::npos) << target;
        EXPECT_EQ(BodyOf(answer).find("<script"), std::string::npos) << target;
    }
    // A script is served without any secret, as the next test shows, but a wrong one is refused
    // here. The explaining page is for GET of the start page: HEAD gets the bare refusal.
    EXPECT_EQ(Get("/main.js?k=" + cut), Forbidden);
    EXPECT_EQ(
        WebTestClient::Request(port, "HEAD /?k=" + cut + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        Forbidden);
}

TEST_F(WebListening, ThePagesOwnFilesNeedNoSecretAndAreKeptToThemselves) {
    // Compared with the file on disk, so the test follows changes to the page. An empty file, or
    // one that could not be read, would make the comparison meaningless and ends the test.
    const std::string expected = ReadFile(TestServer::ShareFolder() + "/web/index.html");
    ASSERT_FALSE(expected.empty());
    // The start page comes out the same without a secret, under its file name and with the right
    // secret.
    for (const std::string& target :
         {std::string("/"), std::string("/index.html"), WithSecret("/")}) {
        const std::string page = Get(target);
        EXPECT_EQ(StatusOf(page), 200) << page;
        EXPECT_EQ(BodyOf(page), expected);
        EXPECT_EQ(HeaderOf(page, "Content-Type"), "text/html; charset=utf-8");
        // No cookie is set, in line with the secret being accepted from the address alone.
        EXPECT_TRUE(HeaderOf(page, "Set-Cookie").empty());
        EXPECT_EQ(HeaderOf(page, "Content-Security-Policy"),
                  "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'");
        // The secret is part of the page's address, so the page must not be kept in a cache and
        // the address must not go out as a referrer.
        EXPECT_EQ(HeaderOf(page, "Cache-Control"), "no-store");
        EXPECT_EQ(HeaderOf(page, "Referrer-Policy"), "no-referrer");
        EXPECT_EQ(HeaderOf(page, "X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(StatusOf(Get("/main.js")), 200);
    EXPECT_EQ(StatusOf(Get("/style.css")), 200);
    EXPECT_EQ(StatusOf(Get(WithSecret("/api/gamepads"))), 200);
}

TEST_F(WebListening, OnlyPlainFilesOfTheWebFolderAreServed) {
    // Each target carries the right secret, so a 404 here is about the path and not about access.
    // The list has ways up out of the folder, plain and percent-encoded (%2e is a dot, %2f a
    // slash), a hidden file, misspelt names, and /ws without an upgrade. The gamepad paths have a
    // malformed ID, a well-formed but unknown one, and button numbers that are too high, negative
    // or followed by a letter.
    for (const std::string& target : std::vector<std::string>{
             "/../Default.gamepad", "/%2e%2e/Default.gamepad", "/..%2fDefault.gamepad",
             "/web/index.html", "/.index.html", "/index.htm", "/missing.js", "/ws", "/api",
             "/api/gamepads/", "/api/gamepads/not-a-uuid",
             "/api/gamepads/11111111-2222-3333-4444-555555555555",
             "/api/gamepads/" + BuiltInUUIDText + "/buttons/999.png",
             "/api/gamepads/" + BuiltInUUIDText + "/buttons/-1.png",
             "/api/gamepads/" + BuiltInUUIDText + "/buttons/1x.png",
             "/api/gamepads/" + BuiltInUUIDText + "/other.png"}) {
        const std::string answer = Get(WithSecret(target));
        EXPECT_EQ(StatusOf(answer), 404) << target;
        EXPECT_TRUE(BodyOf(answer).empty()) << target;
    }
}

TEST_F(WebListening, ListsGamePadsAndConfigurationsAsJson) {
    test.StoreConfiguration("Racing", {});
    // A name with quotes and a backslash, so that the list below is valid JSON only if names are
    // escaped.
    test.StoreConfiguration("Say \"hi\"\\", {});
    const std::string gamePads = Get(WithSecret("/api/gamepads"));
    EXPECT_EQ(HeaderOf(gamePads, "Content-Type"), "application/json");
    std::vector<GamePadEntry> entries;
    test.GetServer().GetGamePads(entries);
    // Ends the test before entries[0] is used if the list is not as long as expected.
    ASSERT_EQ(entries.size(), 2u);
    // The whole body is compared as text, which fixes the order of the entries and of their
    // members as well as the absence of spaces.
    EXPECT_EQ(BodyOf(gamePads), "[{\"uuid\":\"" + BuiltInUUIDText + "\",\"name\":" +
                                    WebResources::JsonString(entries[0].gamePad->GetName()) +
                                    "},{\"uuid\":\"4FBB50D4-F805-4DBA-A2F2-5FCE521D5475\","
                                    "\"name\":\"Controller\"}]");
    EXPECT_EQ(BodyOf(Get(WithSecret("/api/configurations"))),
              "[\"Racing\",\"Say \\\"hi\\\"\\\\\"]");
    EXPECT_EQ(WebResources::JsonString(std::string("a\n\x01\x7f\"\\/\xC3\xA9", 9)),
              "\"a\\u000a\\u0001\\u007f\\\"\\\\/\xC3\xA9\"");
}

TEST_F(WebListening, TheLayoutListsTheSticks) {
    // The controller gamepad has sticks marked, unlike the built-in one that is checked at the
    // end.
    const std::string uuid = UnparseUUID(TestServer::ControllerUUID());
    const std::string answer = Get(WithSecret("/api/gamepads/" + uuid));
    ASSERT_EQ(StatusOf(answer), 200) << answer;
    const std::string body = BodyOf(answer);
    const QJsonArray sticks =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<int>(body.size())))
            .object()["sticks"]
            .toArray();
    std::shared_ptr<GamePad> gamePad = test.GetServer().LoadGamePad(TestServer::ControllerUUID());
    // Both counts are checked before the loop, which would otherwise pass without comparing
    // anything if the list were empty.
    ASSERT_EQ(sticks.size(), gamePad->GetNumSticks());
    ASSERT_EQ(sticks.size(), 2);
    for (int i = 0; i < sticks.size(); ++i) {
        const QJsonObject stick = sticks[i].toObject();
        const GamePadStick& expected = gamePad->GetStick(i);
        EXPECT_EQ(stick["index"].toInt(), i);
        // Compared as arrays, so that a failure prints all the values of the stick together.
        EXPECT_EQ((std::array{stick["x"].toInt(), stick["y"].toInt(), stick["radius"].toInt()}),
                  (std::array{expected.x, expected.y, expected.radius}));
        // The buttons of a stick are held in the order up, down, left, right, and the JSON names
        // them one by one.
        EXPECT_EQ((std::array{stick["up"].toInt(), stick["down"].toInt(), stick["left"].toInt(),
                              stick["right"].toInt()}),
                  expected.buttons);
    }
    // A gamepad without marks has none.
    const std::string plain = BodyOf(Get(WithSecret("/api/gamepads/" + BuiltInUUIDText)));
    // Searched for in the text, because a missing member would also turn into an empty array once
    // parsed.
    EXPECT_NE(plain.find(",\"sticks\":[],"), std::string::npos) << plain;
}

TEST_F(WebListening, TheLayoutMarksTheTouchpad) {
    // Hands back the JSON value itself rather than an object, so that the caller can check for
    // null: toObject would turn null into an empty object.
    const auto touchpadOf = [this](const std::string& uuid) -> QJsonValue {
        const std::string body = BodyOf(Get(WithSecret("/api/gamepads/" + uuid)));
        return QJsonDocument::fromJson(QByteArray(body.data(), static_cast<int>(body.size())))
            .object()["touchpad"];
    };
    const QJsonValue touchpad = touchpadOf(UnparseUUID(TestServer::ControllerUUID()));
    const auto expected = test.GetServer().LoadGamePad(TestServer::ControllerUUID())->GetTouchpad();
    // The gamepad must really have a touchpad, as the optional is dereferenced below.
    ASSERT_TRUE(expected.has_value());
    const QJsonObject area = touchpad.toObject();
    EXPECT_EQ((GamePadTouchpad{area["x"].toInt(), area["y"].toInt(), area["width"].toInt(),
                               area["height"].toInt()}),
              *expected);
    // A gamepad without a touchpad gives null and not an area of zero size.
    EXPECT_TRUE(touchpadOf(BuiltInUUIDText).isNull());
}

TEST_F(WebListening, TheLayoutDescribesTheGamePadAndItsPicturesAreServed) {
    std::shared_ptr<GamePad> gamePad = test.GetServer().LoadGamePad(TestServer::BuiltInUUID());
    // The ID is asked for as the constant spells it and as UnparseUUID writes it. The answer
    // carries the constant's spelling in both cases, in the uuid as well as in the picture's path.
    for (const std::string& uuid : {BuiltInUUIDText, UnparseUUID(TestServer::BuiltInUUID())}) {
        const std::string answer = Get(WithSecret("/api/gamepads/" + uuid));
        ASSERT_EQ(StatusOf(answer), 200) << answer;
        const std::string body = BodyOf(answer);
        const QJsonObject layout =
            QJsonDocument::fromJson(QByteArray(body.data(), static_cast<int>(body.size())))
                .object();
        EXPECT_EQ(layout["uuid"].toString().toStdString(), BuiltInUUIDText);
        EXPECT_EQ(layout["name"].toString().toStdString(), gamePad->GetName());
        EXPECT_EQ(layout["width"].toInt(), 480);
        EXPECT_EQ(layout["height"].toInt(), 320);
        // The path to the picture comes without a secret; whoever fetches it has to add one, as
        // the request for the image below does.
        EXPECT_EQ(layout["image"].toString().toStdString(),
                  "/api/gamepads/" + BuiltInUUIDText + "/image.png");
        const QJsonArray buttons = layout["buttons"].toArray();
        // The sizes have to agree before the loop uses the JSON's index on the gamepad's own
        // buttons.
        ASSERT_EQ(buttons.size(), gamePad->GetNumButtons());
        for (int i = 0; i < buttons.size(); ++i) {
            // The object is const, so a missing member reads as undefined and isNull is false for
            // it. The check on the image below thus asks for a null that is really written.
            const QJsonObject button = buttons[i].toObject();
            const GamePadButton& expected = gamePad->GetButton(i);
            EXPECT_EQ(button["index"].toInt(), i);
            EXPECT_EQ(button["x"].toInt(), expected.x);
            EXPECT_EQ(button["y"].toInt(), expected.y);
            EXPECT_EQ(button["width"].toInt(), expected.width);
            EXPECT_EQ(button["height"].toInt(), expected.height);
            EXPECT_EQ(button["trackpad"].toBool(), expected.trackpad);
            EXPECT_EQ(button["imageX"].toInt(), expected.imageX);
            EXPECT_EQ(button["imageY"].toInt(), expected.imageY);
            // The built-in gamepad draws its buttons into the main image.
            EXPECT_TRUE(button["image"].isNull());
        }
    }
    // The picture is decoded rather than only checked for its type, and its size must equal the
    // width and height the layout gave, since button positions refer to it.
    const std::string image = Get(WithSecret("/api/gamepads/" + BuiltInUUIDText + "/image.png"));
    EXPECT_EQ(HeaderOf(image, "Content-Type"), "image/png");
    const std::string png = BodyOf(image);
    const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                            static_cast<int>(png.size()), "PNG");
    EXPECT_EQ(decoded.size(), QSize(480, 320));
}

// Only requests addressed to this desktop are served, so that a name of someone else's that
// resolves here (a rebound DNS name) reaches nothing; refusals carry no body.
TEST_F(WebListening, OnlyRequestsNamingThisDesktopAreServed) {
    // One byte less than the buffer is offered, so the zero at the end stays even if the name
    // fills the rest.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string desktop = name;
    const std::string withPort = ":" + std::to_string(port);
    struct Case {
        std::string host;
        int status;
    };
    // Accepted are loopback addresses, localhost and the host name, the latter also with .local,
    // with or without the port; upper case and a final dot make no difference. Refused with 421
    // are foreign names, the host name under another domain, "local" alone, a second port, a port
    // other than the listener's, an address from the range reserved for documentation, and an
    // empty Host.
    std::vector<Case> cases = {
        {"127.0.0.1" + withPort, 200},
        {"127.0.0.1", 200},
        {"127.0.0.2" + withPort, 200},
        {"localhost" + withPort, 200},
        {"LOCALHOST.", 200},
        {desktop + withPort, 200},
        {desktop + ".local" + withPort, 200},
        {desktop + ".LOCAL", 200},
        {"rebound.example" + withPort, 421},
        {"rebound.example", 421},
        {desktop + ".example", 421},
        {"local" + withPort, 421},
        {"127.0.0.1:1" + withPort, 421},
        {"127.0.0.1:9", 421},
        {"192.0.2.1" + withPort, 421},
        {"", 421},
    };
    // The machine's own addresses are known only at run time, so their cases are added here.
    for (uint32_t address : LocalIPv4Addresses()) {
        cases.push_back({IPv4Text(address) + withPort, 200});
        cases.push_back({IPv4Text(address), 200});
    }
    for (const Case& c : cases) {
        // The secret is right in all cases, so the Host header alone decides.
        const std::string page = "GET /?k=" + secret + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
        const std::string answer = WebTestClient::Request(port, page);
        EXPECT_EQ(StatusOf(answer), c.status) << c.host;
        // The comparison works both ways: a refusal must have no body, and an accepted request
        // must have one.
        EXPECT_EQ(BodyOf(answer).empty(), c.status != 200) << c.host;
        // The WebSocket as a rebound page would open it, its Origin naming the same host.
        const std::string upgrade = "GET /ws?k=" + secret + " HTTP/1.1\r\nHost: " + c.host +
                                    "\r\nOrigin: http://" + c.host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        // The request is sent as raw bytes so that Host and Origin are the case's own.
        WebTestClient socket(port);
        ASSERT_TRUE(socket.Connection().Send(Bytes(upgrade.begin(), upgrade.end())));
        const auto head = socket.Connection().ReceiveSome(4096);
        ASSERT_TRUE(head) << c.host;
        const std::string text(head->begin(), head->end());
        // Where the page is served with 200 the upgrade answers 101; a refusal has the same status
        // for both.
        EXPECT_EQ(StatusOf(text), c.status == 200 ? 101 : c.status) << c.host;
    }
    // HTTP/1.1 requires Host; HTTP/1.0, which has none, cannot come from a browser's page.
    EXPECT_EQ(StatusOf(WebTestClient::Request(port, "GET / HTTP/1.1\r\n\r\n")), 400);
    EXPECT_EQ(StatusOf(WebTestClient::Request(port, "GET / HTTP/1.0\r\n\r\n")), 200);
}

// The opening handshake's refusals, each with its status: a browser that speaks another
// version is told the one the port speaks.
TEST_F(WebListening, AnUpgradeTheProtocolDoesNotAllowIsRefusedWithItsStatus) {
    struct Case {
        const char* what;
        std::string version;
        std::string lines;
        int status;
    };
    // The first case is the one that succeeds and shows that the rest of the request is in order.
    // HTTP/1.0 is refused with 400 even though its version header is right.
    const std::vector<Case> cases = {
        {"version 13", "HTTP/1.1", "Sec-WebSocket-Version: 13\r\n", 101},
        {"version 8", "HTTP/1.1", "Sec-WebSocket-Version: 8\r\n", 426},
        {"no version", "HTTP/1.1", "", 426},
        {"over HTTP/1.0", "HTTP/1.0", "Sec-WebSocket-Version: 13\r\n", 400},
    };
    for (const Case& c : cases) {
        const std::string request = "GET /ws?k=" + secret + " " + c.version + "\r\n" +
                                    WebTestClient::HostHeader(port) +
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                                    c.lines + "\r\n";
        WebTestClient socket(port);
        ASSERT_TRUE(socket.Connection().Send(Bytes(request.begin(), request.end())));
        const auto head = socket.Connection().ReceiveSome(4096);
        ASSERT_TRUE(head) << c.what;
        const std::string text(head->begin(), head->end());
        EXPECT_EQ(StatusOf(text), c.status) << c.what;
        // The header is expected with 426 and absent otherwise, HeaderOf giving an empty string
        // for an absent one.
        EXPECT_EQ(HeaderOf(text, "Sec-WebSocket-Version"), c.status == 426 ? "13" : "") << c.what;
    }
}

TEST_F(WebListening, RequestsBeyondTheLimitsAreRefusedWithoutHarmToOthers) {
    // A browser that opened a connection and never finishes its request holds only that one.
    TestClient stalled(port);
    const std::string half = "GET " + WithSecret("/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The blank line that would end the head is missing, so the server still waits for more of
    // this request while the cases below run.
    ASSERT_TRUE(stalled.Send(Bytes(half.begin(), half.end())));
    std::string manyHeaders;
    for (int i = 0; i < 60; ++i) {
        manyHeaders += "X-Header-" + std::to_string(i) + ": 1\r\n";
    }
    const std::string longHeader = "X-Long: " + std::string(10000, 'a') + "\r\n";
    struct Case {
        std::string request;
        int status;
    };
    // Many headers and one overlong header get different statuses, 431 and 400. A body is refused
    // with 413 whether its length is declared or it comes in chunks. Zero bytes and line breaks
    // are refused when percent-encoded in the path, as is an escape that is not hexadecimal. The
    // raw zero byte is appended as a character because a string literal would end at it.
    const std::vector<Case> cases = {
        {"GET " + WithSecret("/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + manyHeaders + "\r\n", 431},
        {"GET " + WithSecret("/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + longHeader + "\r\n", 400},
        {"POST " + WithSecret("/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
         405},
        {"GET " + WithSecret("/") +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
         413},
        {"NONSENSE\r\n\r\n", 400},
        {"GET " + WithSecret("/") + " HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505},
        {"GET /main.js%00.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /main.js%0a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /main.js%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {std::string("GET /main.js HTTP/1.1\r\nX-A: a") + '\0' + "b\r\n\r\n", 400},
        {"GET /main.js HTTP/1.1\r\nX-A: a\r\n folded\r\n\r\n", 400},
        {"GET " + WithSecret("/") +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
             "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413},
    };
    for (const Case& c : cases) {
        const std::string answer = WebTestClient::Request(port, c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
        EXPECT_TRUE(BodyOf(answer).empty()) << answer.substr(0, 200);
    }
    // The port still serves others after all these refusals, and the unfinished request has not
    // been answered meanwhile.
    EXPECT_EQ(StatusOf(Get(WithSecret("/"))), 200);
    EXPECT_TRUE(stalled.StaysSilent(50ms));
}

TEST_F(WebListening, HelloOpensASessionAndReadyTellsWhatIsInUse) {
    test.StoreConfiguration("Racing", {});
    const UUID unknown = ParseUUID("11111111-2222-3333-4444-555555555555");
    struct Case {
        WebHello hello;
        std::string configuration;
    };
    // A known configuration and gamepad are taken as asked. Unknown ones do not refuse the page:
    // it gets the built-in gamepad and no configuration. "../Racing" counts as unknown although
    // "Racing" is stored, so a path does not lead to it.
    const std::vector<Case> cases = {
        {HelloOf(1), ""},
        {HelloOf(2, "Racing", TestServer::BuiltInUUID()), "Racing"},
        {HelloOf(3, "No such", unknown), ""},
        {HelloOf(4, "../Racing"), ""},
    };
    // Keeps the pages open to the end, as the count of four players below includes all of them.
    std::vector<std::unique_ptr<WebTestClient>> pages;
    for (const Case& c : cases) {
        Bytes ready;
        pages.push_back(OpenPage(c.hello, &ready));
        // The length is checked before SessionOfReady reads the ID by index.
        ASSERT_GE(ready.size(), 23u);
        const uint32_t sessionID = SessionOfReady(ready);
        EXPECT_EQ(ready, EncodeWebReady(sessionID, TestServer::BuiltInUUID(), c.configuration));
        // The name is qualified because the helper function Device above has the same name as the
        // class.
        std::shared_ptr<Joyvane::Device> device = test.GetDevice(sessionID);
        EXPECT_EQ(device->GetID(), c.hello.deviceID);
        EXPECT_EQ(device->GetName(), c.hello.name);
        ASSERT_TRUE(device->GetGamePad());
        EXPECT_EQ(device->GetGamePad()->GetUUID(), TestServer::BuiltInUUID());
        // A device without a configuration holds a null pointer, and the name in its Ready is
        // empty.
        EXPECT_EQ(device->GetConfiguration() != nullptr, !c.configuration.empty());
        ASSERT_TRUE(pages.back()->SendMessage(EncodeWebHeartbeat()));
        EXPECT_EQ(pages.back()->ReadFrame().payload, EncodeWebHeartbeatReply());
    }
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 4; }));
}

TEST_F(WebListening, AMisbehavingPageIsClosedWithItsReasonAndOthersPlayOn) {
    // A device ID that no case below uses, since a Hello with the same one would replace this
    // page.
    auto steady = OpenPage(HelloOf(9));
    struct Case {
        const char* what;
        std::vector<std::pair<int, Bytes>> frames;
        int code;
    };
    const Bytes hello = EncodeWebHello(HelloOf(1));
    // Code 1008 stands for a message that is not allowed at this point or at all, 1009 for one
    // that is too big. The types above are sent in binary frames, opcode 2; a text frame, opcode
    // 1, is refused whatever it holds.
    const std::vector<Case> cases = {
        {"unknown type", {{2, {0x09}}}, 1008},
        {"a press before Hello", {{2, EncodeWebButton({1, true})}}, 1008},
        {"a heartbeat before Hello", {{2, EncodeWebHeartbeat()}}, 1008},
        {"Hello twice", {{2, hello}, {2, hello}}, 1008},
        {"a text frame", {{1, {'h', 'i'}}}, 1008},
        {"a message of 513 bytes", {{2, Bytes(513, 0x04)}}, 1009},
        {"a huge message", {{2, Bytes(70000, 0x04)}}, 1009},
    };
    for (const Case& c : cases) {
        WebTestClient page(port);
        ASSERT_TRUE(page.Upgrade(WithSecret("/ws")));
        // The results of sending are not checked, as the server may close before the last frame is
        // out. For "Hello twice" the close comes after the answers to the first Hello, which
        // ReadCloseCode has to pass over.
        for (const auto& [opcode, payload] : c.frames) {
            page.SendFrame(opcode, payload);
        }
        EXPECT_EQ(page.ReadCloseCode(), c.code) << c.what;
        // After each case the steady page must still get its reply, and as the very next frame.
        ASSERT_TRUE(steady->SendMessage(EncodeWebHeartbeat()));
        EXPECT_EQ(steady->ReadFrame().payload, EncodeWebHeartbeatReply()) << c.what;
    }
    // Frames a browser never sends, as raw bytes: refused by their first bytes.
    struct RawCase {
        const char* what;
        Bytes bytes;
        int code;
    };
    // The first byte holds the final bit (0x80), the reserved bits and the opcode, the second the
    // mask bit and the length. So 0xC2 is a final binary frame with reserved bit 1, and 0x09 a
    // ping without the final bit. A length field of 127 is followed by eight bytes: 0x40 as the
    // fifth of them declares 2^30 bytes. The close codes are 0x03E8 = 1000, 0x03ED = 1005 and
    // 0x0BB7 = 2999; the text C3 28 is invalid because C3 needs a continuation byte after it.
    const std::vector<RawCase> raw = {
        {"an unmasked frame", {0x82, 0x01, 0x04}, 1002},
        {"reserved bit 1", {0xC2, 0x81, 1, 2, 3, 4, 0x05}, 1002},
        {"reserved bit 3", {0x92, 0x81, 1, 2, 3, 4, 0x05}, 1002},
        {"an unknown opcode", {0x83, 0x81, 1, 2, 3, 4, 0x05}, 1002},
        {"a ping split over frames", {0x09, 0x80, 1, 2, 3, 4}, 1002},
        {"a ping of 126 bytes", {0x89, 0xFE, 0x00, 0x7E}, 1002},
        {"1 GiB declared, no byte of it sent",
         {0x82, 0xFF, 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4},
         1009},
        {"2^63 declared", {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 1009},
        {"a close of 1 byte", WebTestClient::MaskedFrame(8, {0x03}), 1002},
        {"a close whose reason is not UTF-8",
         WebTestClient::MaskedFrame(8, {0x03, 0xE8, 0xC3, 0x28}), 1007},
        {"a close with the code kept for none", WebTestClient::MaskedFrame(8, {0x03, 0xED}), 1002},
        {"a close with an unassigned code", WebTestClient::MaskedFrame(8, {0x0B, 0xB7}), 1002},
    };
    for (const RawCase& c : raw) {
        WebTestClient page(port);
        ASSERT_TRUE(page.Upgrade(WithSecret("/ws")));
        ASSERT_TRUE(page.Connection().Send(c.bytes));
        EXPECT_EQ(page.ReadCloseCode(), c.code) << c.what;
        ASSERT_TRUE(steady->SendMessage(EncodeWebHeartbeat()));
        EXPECT_EQ(steady->ReadFrame().payload, EncodeWebHeartbeatReply()) << c.what;
    }
    // A message split over frames is refused as well.
    WebTestClient split(port);
    ASSERT_TRUE(split.Upgrade(WithSecret("/ws")));
    // The first frame lacks the final bit and the second continues it with opcode 0. Together they
    // are a valid Hello, so the splitting alone is what gets refused.
    split.SendFrame(2, Bytes(hello.begin(), hello.begin() + 10), false);
    split.SendFrame(0, Bytes(hello.begin() + 10, hello.end()));
    EXPECT_EQ(split.ReadCloseCode(), 1008);
}

TEST_F(WebListening, ASecondPageOfTheSameDeviceReplacesTheFirst) {
    auto first = OpenPage(HelloOf(5));
    auto other = OpenPage(HelloOf(6));
    Bytes ready;
    // The same device ID as the first page, so this opening displaces it; the page of device 6
    // must stay.
    auto second = OpenPage(HelloOf(5), &ready);
    std::string reason;
    EXPECT_EQ(first->ReadCloseCode(&reason), 4000);
    EXPECT_EQ(reason, "Replaced by another page of this device.");
    EXPECT_EQ(test.GetDevice(SessionOfReady(ready))->GetID(), Device(5));
    // Waited for, because the first page may be counted a moment longer than its close takes to
    // arrive.
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 2; }));
    for (auto* page : {second.get(), other.get()}) {
        ASSERT_TRUE(page->SendMessage(EncodeWebHeartbeat()));
        EXPECT_EQ(page->ReadFrame().payload, EncodeWebHeartbeatReply());
    }
}

TEST_F(WebListening, ASilentPageIsClosedAndAPageWithHeartbeatsIsNot) {
    // Silence counts from each page's last message, which comes after this.
    const auto start = std::chrono::steady_clock::now();
    auto silent = OpenPage(HelloOf(1));
    auto beating = OpenPage(HelloOf(2));
    // A connection that never says Hello is silent too.
    WebTestClient mute(port);
    ASSERT_TRUE(mute.Upgrade(WithSecret("/ws")));
    std::atomic<bool> done{false};
    // Sends well within the silence limit. No ASSERT may stand between here and the join: it would
    // leave the test with the thread still running, and destroying a joinable thread ends the
    // program.
    std::thread heartbeats([&] {
        while (!done) {
            beating->SendMessage(EncodeWebHeartbeat());
            std::this_thread::sleep_for(200ms);
        }
    });
    EXPECT_EQ(silent->ReadCloseCode(), 1001);
    // Only a lower bound is checked, so a slow machine cannot make this fail. The other page must
    // still be counted as a player afterwards.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(mute.ReadCloseCode(), 1001);
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 1; }));
    done = true;
    // Joined before the replies are read, so that the client is used by one thread at a time.
    heartbeats.join();
    // Reads the replies that piled up, until none is waiting. A close frame among them would have
    // another opcode and fail the check.
    for (;;) {
        WebTestClient::Frame frame = beating->ReadFrame();
        ASSERT_EQ(frame.opcode, 2) << "the page with heartbeats was closed";
        if (beating->Connection().StaysSilent(0ms)) {
            break;
        }
    }
}

TEST_F(WebListening, ANewLinkClosesThePagesOfTheOldOneAndRefusesIt) {
    auto page = OpenPage(HelloOf(1));
    const std::string old = secret;
    web->RenewSecret();
    // The fixture's copy has to follow, as WithSecret and OpenPage below build their links from
    // it.
    secret = web->GetSecret();
    ASSERT_NE(secret, old);
    std::string reason;
    EXPECT_EQ(page->ReadCloseCode(&reason), 4003);
    EXPECT_EQ(reason, "The link has changed.");
    EXPECT_EQ(Get("/api/gamepads?k=" + old), Forbidden);
    // The old link behaves like any wrong one: a bare refusal for the API, the explaining page for
    // the start page.
    EXPECT_TRUE(IsStaleLinkPage(Get("/?k=" + old)));
    EXPECT_EQ(StatusOf(Get(WithSecret("/api/gamepads"))), 200);
    // The new secret is also stored in the user folder, followed by a newline.
    EXPECT_EQ(ReadFile(test.GetUserFolder() + "/web-secret"), secret + "\n");
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 0; }));
    // The same device can come back with the new link; the page is dropped at once, since only its
    // opening matters.
    OpenPage(HelloOf(1));
}

// Pages as sessions: their input reaches the recording injector through the input thread.
class WebSessions : public WebListening {
protected:
    static constexpr int EventWaitMilliseconds = 10000;
    // Button 8 of the built-in gamepad types "Z" and button 9 "X"; "Keys" binds button 8 to
    // a key and a mouse button.
    static constexpr uint8_t ZButton = 8;
    static constexpr uint8_t XButton = 9;

    void SetUp() override {
        WebListening::SetUp();
        // Stored before any page opens, since a page names its configuration in its Hello. Button
        // 8 is bound to the key "a" and the left mouse button, with the last place unused, so a
        // press gives two events.
        ConfigurationValue keys;
        keys.keys = {XK_a, LeftButtonKey, NoKey};
        test.StoreConfiguration("Keys", {{ZButton, keys}});
    }

    // Waits for at least the given count and then takes all that was recorded, so events beyond
    // the count make the caller's comparison fail. The wait is long enough for releases that come
    // only once a page has fallen silent.
    std::vector<Event> Take(std::size_t count) {
        EXPECT_TRUE(recording.WaitForEvents(count, EventWaitMilliseconds)) << count << " events";
        return recording.TakeEvents();
    }
    static bool Press(WebTestClient& page, uint8_t button, bool pressed) {
        return page.SendMessage(EncodeWebButton({button, pressed}));
    }
    // A session of the test's own, allowed to play, whose "X" is all that is injected: what
    // was posted before it was dropped.
    void ExpectNothingBeforeAMarker() {
        // Input is injected in the order it was posted, so anything let through earlier would be
        // recorded in front of the marker's two events. The caller must first make sure that its
        // own input has been posted, for example by waiting for a heartbeat's reply. The marker's
        // device is allowed explicitly because new devices may have to be approved.
        const uint32_t marker = test.OpenSession(true);
        test.GetServer().GetDeviceAccess().Allow(test.GetDevice(marker)->GetID(), "marker");
        test.GetServer().PostInput(ButtonEvent{marker, XButton, 1});
        test.GetServer().PostInput(ButtonEvent{marker, XButton, 0});
        EXPECT_EQ(Take(2), (std::vector<Event>{Key(XK_X, 1), Key(XK_X, 0)}));
    }
    static Event Key(int32_t keysym, int32_t value) {
        return RecordingInjector::KeyEvent(keysym, value);
    }

    // Bound once for the fixture's lifetime; the injector belongs to the test server.
    RecordingInjector& recording = *test.GetRecording();
};

TEST_F(WebSessions, PressesAndMotionTakeTheSessionsBindingToTheInjector) {
    Bytes ready;
    auto keys = OpenPage(HelloOf(1, "Keys"), &ready);
    auto plain = OpenPage(HelloOf(2));
    // Each waited for in turn: two pages' messages are handled by threads of their own.
    ASSERT_TRUE(Press(*keys, ZButton, true));
    // The same button gives "a" and the mouse button on this page and "Z" on the other, so the
    // binding belongs to the session.
    EXPECT_EQ(Take(2),
              (std::vector<Event>{Key(XK_a, 1), RecordingInjector::MouseEvent(0, 1, 0, 0)}));
    ASSERT_TRUE(Press(*plain, ZButton, true));
    EXPECT_EQ(Take(1), std::vector<Event>{Key(XK_Z, 1)});
    ASSERT_TRUE(Press(*keys, ZButton, false));
    EXPECT_EQ(Take(2),
              (std::vector<Event>{Key(XK_a, 0), RecordingInjector::MouseEvent(0, 0, 0, 0)}));
    ASSERT_TRUE(Press(*plain, ZButton, false));
    EXPECT_EQ(Take(1), std::vector<Event>{Key(XK_Z, 0)});

    std::vector<SessionInfo> sessions;
    test.GetServer().GetSessions(sessions);
    ASSERT_EQ(sessions.size(), 2u);
    // The order of the sessions is not relied on; the row is found by the ID from the page's
    // Ready.
    const SessionInfo& row =
        sessions[0].sessionID == SessionOfReady(ready) ? sessions[0] : sessions[1];
    EXPECT_EQ(row.kind, DeviceKind::Web);
    EXPECT_EQ(row.address, 0x7F000001u);
    EXPECT_EQ(row.name, "phone 1");
    EXPECT_EQ(row.configurationName, "Keys");
    EXPECT_TRUE(row.lastInput.has_value());

    // The same motion as a page's message and as a datagram of a control client's session.
    TestClient app(test.GetServer().GetControlPort());
    const uint32_t appSession = app.OpenSession(Device(3));
    Socket udp;
    udp.Bind("127.0.0.1", 0, true);
    test.GetServer().SetMouseSpeed(5);
    // Beside small steps in both directions, the ends of the 16-bit range show that both ways
    // treat large values alike.
    const std::vector<WebMotion> motions = {{1, 0}, {3, -4}, {-2, 2}, {-32768, 32767}};
    for (const WebMotion& motion : motions) {
        ASSERT_TRUE(plain->SendMessage(EncodeWebMotion(motion)));
        // The page's event is taken before the datagram goes out, so each Take holds the event of
        // one source.
        const std::vector<Event> fromPage = Take(1);
        const auto datagram = EncodePointerMotion({appSession, motion.dx, motion.dy, 0});
        udp.SendTo(datagram.data(), PointerMotionSize, inet_addr("127.0.0.1"),
                   test.GetServer().GetInputPort());
        EXPECT_EQ(fromPage, Take(1)) << motion.dx << " " << motion.dy;
    }
    // Accelerated beyond one pixel, in single precision as the clients expect: 3 * (1 - 1/3)
    // * 5 falls just short of 10.
    ASSERT_TRUE(plain->SendMessage(EncodeWebMotion({3, -4})));
    EXPECT_EQ(Take(1), std::vector<Event>{RecordingInjector::MouseEvent(-1, 0, 9, -15)});
}

TEST_F(WebSessions, WhatAPageHoldsIsReleasedWhenItGoes) {
    struct Case {
        const char* how;
        // Takes the pointer by reference so that a case can destroy the page, which drops the
        // connection without a close frame.
        std::function<void(std::unique_ptr<WebTestClient>&)> end;
    };
    // A closed page is forgotten at once, so that only its close can release what it held.
    const std::vector<Case> cases = {
        {"the page closes its WebSocket",
         [](auto& page) {
             // The two bytes are close code 1000, an ordinary close.
             page->SendFrame(8, {0x03, 0xE8});
         }},
        {"the connection drops", [](auto& page) { page.reset(); }},
        {"the page falls silent", [](auto&) {}},
    };
    unsigned char device = 1;
    for (const Case& c : cases) {
        // Each case plays as a new device, so nothing left from the previous one can be mistaken
        // for its own.
        auto page = OpenPage(HelloOf(device++, "Keys"));
        ASSERT_TRUE(Press(*page, ZButton, true));
        ASSERT_TRUE(Press(*page, XButton, true));
        EXPECT_EQ(Take(3),
                  (std::vector<Event>{Key(XK_a, 1), RecordingInjector::MouseEvent(0, 1, 0, 0),
                                      Key(XK_X, 1)}))
            << c.how;
        c.end(page);
        // The releases come in the order of the presses. In the last case they arrive only after
        // the server has given up on the silent page.
        EXPECT_EQ(Take(3),
                  (std::vector<Event>{Key(XK_a, 0), RecordingInjector::MouseEvent(0, 0, 0, 0),
                                      Key(XK_X, 0)}))
            << c.how;
    }
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 0; }));
}

TEST_F(WebSessions, TheServerEndingASessionClosesItsPageOnce) {
    struct Case {
        const char* how;
        // Gets both IDs, because disconnecting goes by session while blocking and replacing go by
        // device.
        std::function<void(uint32_t sessionID, const DeviceID&)> end;
        int code;
        std::string reason;
    };
    Server& server = test.GetServer();
    const std::vector<Case> cases = {
        {"Disconnect", [&](uint32_t sessionID, const DeviceID&) { server.Disconnect(sessionID); },
         4001, "Disconnected from the desktop."},
        {"Block",
         [&](uint32_t, const DeviceID& deviceID) { server.BlockDevice(deviceID, "phone"); }, 4002,
         "This device is blocked."},
        {"an app of the same device",
         [&](uint32_t, const DeviceID& deviceID) {
             // The client lives only inside this function. Its session has taken the device over
             // by the time OpenSession returns, so the page loses its place even though the app
             // leaves at once.
             TestClient app(server.GetControlPort());
             app.OpenSession(deviceID);
         },
         4000, "Replaced by another page of this device."},
    };
    unsigned char device = 1;
    for (const Case& c : cases) {
        Bytes ready;
        auto page = OpenPage(HelloOf(device, "Keys"), &ready);
        ASSERT_TRUE(Press(*page, ZButton, true));
        EXPECT_EQ(Take(2).size(), 2u);
        c.end(SessionOfReady(ready), Device(device));
        // What the page held is released by the server, as the page itself sent no release.
        EXPECT_EQ(Take(2),
                  (std::vector<Event>{Key(XK_a, 0), RecordingInjector::MouseEvent(0, 0, 0, 0)}))
            << c.how;
        std::string reason;
        EXPECT_EQ(page->ReadCloseCode(&reason), c.code) << c.how;
        EXPECT_EQ(reason, c.reason) << c.how;
        // Answered as a browser does, the close is the last frame: the connection ends.
        ASSERT_TRUE(page->SendFrame(8, {static_cast<unsigned char>(c.code >> 8),
                                        static_cast<unsigned char>(c.code & 0xFF)}));
        // Opcode -1 means that no frame came: there is no second close after the page has answered
        // the first.
        EXPECT_EQ(page->ReadFrame().opcode, -1) << c.how;
        // A new device for the next case, since the second case leaves its device blocked.
        ++device;
    }
    EXPECT_TRUE(WaitFor([&] { return web->CountPlayers() == 0; }));
}

TEST_F(WebSessions, RefusedPagesAreClosedWithTheReason) {
    Server& server = test.GetServer();
    // Blocked before the page connects. The upgrade still succeeds, because the device is known
    // only from the Hello, and the refusal then comes as a close in place of a Ready.
    server.BlockDevice(Device(1), "blocked phone");
    std::string reason;
    WebTestClient blocked(port);
    ASSERT_TRUE(blocked.Upgrade(WithSecret("/ws")));
    ASSERT_TRUE(blocked.SendMessage(EncodeWebHello(HelloOf(1))));
    EXPECT_EQ(blocked.ReadCloseCode(&reason), 4002);
    EXPECT_EQ(reason, "This device is blocked.");

    // A table full of devices of other addresses that played has no room for a page.
    for (std::size_t i = 0; i < Server::MaxSessions; ++i) {
        // The index is spread over two bytes to keep the IDs distinct: 300 becomes 0x2C and 0x01.
        DeviceID id{};
        id[0] = 0xAA;
        id[1] = static_cast<unsigned char>(i);
        id[2] = static_cast<unsigned char>(i >> 8);
        // Moves on to the next address after MaxSessionsPerAddress sessions, so that the table
        // fills up without the limit for one address being met first.
        const auto address =
            static_cast<uint32_t>(0x0A000000 + i / SessionTable::MaxSessionsPerAddress);
        const uint32_t session = server.OpenSession(id, "app", DeviceKind::App, address, [] {});
        ASSERT_NE(session, 0u);
        // Recorded as having played, which the case depends on: the page must find no session that
        // could make way for it.
        server.GetDeviceBySession(session)->RecordInput();
    }
    WebTestClient full(port);
    ASSERT_TRUE(full.Upgrade(WithSecret("/ws")));
    ASSERT_TRUE(full.SendMessage(EncodeWebHello(HelloOf(2))));
    EXPECT_EQ(full.ReadCloseCode(&reason), 1013);
    EXPECT_EQ(reason, "The desktop has no room for another device.");
    EXPECT_EQ(web->CountPlayers(), 0);
}

TEST_F(WebSessions, AWaitingPageIsToldAndPlaysOnceAllowed) {
    DeviceAccess& access = test.GetServer().GetDeviceAccess();
    // Set before the page opens, so that its first Status is already Waiting.
    access.SetAskFirst(true);
    auto page = OpenPage(HelloOf(1), nullptr, WebStatus::Waiting);
    // Pressed and released while waiting. These must be dropped and not kept for later, which the
    // single event after the approval confirms.
    ASSERT_TRUE(Press(*page, ZButton, true));
    ASSERT_TRUE(Press(*page, ZButton, false));
    // Unchanged, a heartbeat gets its reply alone; with the reply, the presses before it were
    // handed to the input thread.
    ASSERT_TRUE(page->SendMessage(EncodeWebHeartbeat()));
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebHeartbeatReply());
    ExpectNothingBeforeAMarker();

    // Once allowed, the Status follows the next heartbeat's reply.
    access.Allow(Device(1), "phone 1");
    ASSERT_TRUE(page->SendMessage(EncodeWebHeartbeat()));
    // The reply comes first and the Status second, so a page learns of the change with its next
    // heartbeat and needs no message of its own for it.
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebHeartbeatReply());
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebStatus(WebStatus::Playing));
    ASSERT_TRUE(Press(*page, ZButton, true));
    EXPECT_EQ(Take(1), std::vector<Event>{Key(XK_Z, 1)});
    ASSERT_TRUE(page->SendMessage(EncodeWebHeartbeat()));
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebHeartbeatReply());
    EXPECT_TRUE(page->Connection().StaysSilent(100ms)) << "no Status while nothing changes";
}

TEST(WebListenerPort, AnOccupiedPortLeavesTheWebGamepadOffWithTheReason) {
    // Port 0 lets the system choose a free port, which this socket then holds for the whole test
    // while the server is told to use it.
    Socket taken;
    taken.Bind("127.0.0.1", 0, false);
    taken.Listen(1);
    const int port = taken.GetLocalPort();
    TestServer test{nullptr, port};
    test.GetServer().Start();
    WebListener* web = test.GetServer().GetWebListener();
    // The listener exists even when it could not take its port, so that it can be asked for the
    // reason. Its port is then 0, and the problem names the port that was wanted.
    ASSERT_NE(web, nullptr);
    EXPECT_FALSE(web->IsListening());
    EXPECT_EQ(web->GetPort(), 0);
    EXPECT_NE(web->GetProblem().find("port " + std::to_string(port)), std::string::npos)
        << web->GetProblem();
    // The rest of the server runs on: a control client can still open a session.
    TestClient control(test.GetServer().GetControlPort());
    EXPECT_GT(control.OpenSession(Device(1)), 0u);
}

} // namespace
