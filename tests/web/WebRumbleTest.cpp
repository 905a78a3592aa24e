#include "RecordingPads.h"
#include "TestServer.h"
#include "WebTestClient.h"

#include "KeyNames.h"
#include "WebMessages.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <memory>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using JoyvaneTest::WebTestClient;

namespace {

// A game rumbles a web player's controller: the server's own input loop answers the game and
// tells that player's page to vibrate.
TEST(WebRumble, APagesControllerRumbleVibratesThePhone) {
    RecordingPads pads;
    TestServer test(nullptr, 0, pads.Maker());
    test.StoreConfiguration("Pads", {{8, {{PadKey(PadOutput::A), NoKey, NoKey}}}});
    Server& server = test.GetServer();
    server.Start();
    WebListener* web = server.GetWebListener();
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();

    WebTestClient page(web->GetPort());
    ASSERT_TRUE(page.Upgrade("/ws?k=" + web->GetSecret())) << page.GetResponse();
    WebHello hello;
    hello.deviceID.fill(7);
    hello.configuration = "Pads";
    hello.name = "Ann's phone";
    ASSERT_TRUE(page.SendMessage(EncodeWebHello(hello)));
    ASSERT_EQ(page.ReadFrame().payload.at(0), WebReadyType);
    ASSERT_EQ(page.ReadFrame().payload.at(0), WebTakesType);
    ASSERT_EQ(page.ReadFrame().payload, EncodeWebStatus(WebStatus::Playing));

    ASSERT_TRUE(page.SendMessage(EncodeWebButton({8, true})));
    ASSERT_TRUE(pads.WaitFor([](const auto& made) { return made.size() == 1; }, 5000));

    pads.Request(0, {PadRequest::Kind::Upload, 1, 0, FF_RUMBLE, 250, 0x8000, 0x4000, 0});
    pads.Request(0, {.kind = PadRequest::Kind::Play, .effect = 0, .count = 1});
    EXPECT_EQ(page.ReadFrame().payload, EncodeWebVibrate(250));
    const auto made = pads.GetPads();
    ASSERT_EQ(made[0].answers.size(), 1u) << "the upload was answered before the play";
    EXPECT_EQ(made[0].answers[0].second, 0);

    pads.Request(0, {.kind = PadRequest::Kind::Play, .effect = 0, .count = 0});
    EXPECT_EQ(page.ReadFrame().payload, EncodeWebVibrate(0));
}

} // namespace
