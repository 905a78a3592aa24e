/*
 * Runs a server whose pads are recorded and a web client that acts as the page, and checks what
 * passes between them in both directions. Each test starts the server, greets through Greeted and
 * sends input from the page. It then waits until the recording shows the pad, plays the game's
 * part with pads.Request and compares the frame that reaches the page.
 */
#include "RecordingPads.h"
#include "TestServer.h"
#include "WebTestClient.h"

#include "KeyNames.h"
#include "WebMessages.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <array>
#include <memory>
#include <string>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using JoyvaneTest::WebTestClient;

namespace {

// A page on the server, greeted and told it plays, with the configuration (empty: the default).
std::unique_ptr<WebTestClient> Greeted(Server& server, uint8_t device,
                                       const std::string& configuration) {
    WebListener* web = server.GetWebListener();
    EXPECT_TRUE(web->IsListening()) << web->GetProblem();
    auto page = std::make_unique<WebTestClient>(web->GetPort());
    EXPECT_TRUE(page->Upgrade("/ws?k=" + web->GetSecret())) << page->GetResponse();
    WebHello hello;
    // Every byte of the ID takes the same number, so pages greeted with different numbers are
    // different devices.
    hello.deviceID.fill(device);
    hello.configuration = configuration;
    hello.name = "phone " + std::to_string(device);
    EXPECT_TRUE(page->SendMessage(EncodeWebHello(hello)));
    EXPECT_EQ(page->ReadFrame().payload.at(0), WebReadyType);
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebStatus(WebStatus::Playing));
    return page;
}

// A game rumbles a web player's controller: the server's own input loop answers the game and
// tells that player's page to vibrate.
TEST(WebRumble, APagesControllerRumbleVibratesThePhone) {
    RecordingPads pads;
    TestServer test(nullptr, 0, pads.Maker());
    // Button 8 drives pad output A here. The configuration is stored before the page greets,
    // because its Hello names it.
    test.StoreConfiguration("Pads", {{8, {{PadKey(PadOutput::A), NoKey, NoKey}}}});
    Server& server = test.GetServer();
    server.Start();
    auto page = Greeted(server, 7, "Pads");

    ASSERT_TRUE(page->SendMessage(EncodeWebButton({8, true})));
    // The requests below address the pad by index 0, so it must have been made by then.
    ASSERT_TRUE(pads.WaitFor([](const auto& made) { return made.size() == 1; }, 5000));

    pads.Request(0, {PadRequest::Kind::Upload, 1, 0, FF_RUMBLE, 250, 0x8000, 0x4000, 0});
    pads.Request(0, {.kind = PadRequest::Kind::Play, .effect = 0, .count = 1});
    // The 250 given in the upload is the value that the page must be told.
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebVibrate(250));
    const auto made = pads.GetPads();
    ASSERT_EQ(made[0].answers.size(), 1u) << "the upload was answered before the play";
    EXPECT_EQ(made[0].answers[0].second, 0);

    // Playing the effect zero times stops it, which reaches the page as a vibration of 0.
    pads.Request(0, {.kind = PadRequest::Kind::Play, .effect = 0, .count = 0});
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebVibrate(0));
}

// A page's sensors and touchpad area drive a motion controller made for it, whose lights a
// game sets show on the page.
TEST(WebRumble, APagesSensorsDriveAMotionControllerWhoseLightsShowOnThePage) {
    RecordingPads pads;
    TestServer test(nullptr, 0, pads.Maker());
    Server& server = test.GetServer();
    server.Start();
    auto page = Greeted(server, 8, "");

    ASSERT_TRUE(page->SendMessage(EncodeWebSensors({{900, -10, 5}, {1, 981, -2}})));
    ASSERT_TRUE(page->SendMessage(EncodeWebTouch({{{true, 100, 200}, {}}})));
    PadMotion wanted;
    wanted.gyro = {900, -10, 5};
    wanted.accel = {1, 981, -2};
    wanted.fingers[0] = {true, 100, 200};
    // Sensors and touch arrive as two messages, so a motion with the readings but no finger may be
    // recorded first; only the last one has to match.
    ASSERT_TRUE(pads.WaitFor(
        [&](const auto& made) {
            // The size and emptiness checks come first, since made[0] and back() need an element.
            return made.size() == 1 && made[0].motion && !made[0].motions.empty() &&
                   made[0].motions.back() == wanted;
        },
        5000));

    PadRequest lights{.kind = PadRequest::Kind::Output};
    lights.colour = std::array<uint8_t, 3>{255, 0, 64};
    lights.player = 3;
    pads.Request(0, lights);
    EXPECT_EQ(page->ReadFrame().payload, EncodeWebLights(255, 0, 64, 3));
}

} // namespace
