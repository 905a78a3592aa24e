/*
 * Starts the test server before each test and offers the greeting that a page needs before it can
 * play. The port and secret are set by SetUp, so they mean nothing earlier.
 */
#include "WebServing.h"

#include "WebMessages.h"

using namespace Joyvane;

void WebServing::SetUp() {
    test.GetServer().Start();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();
    port = web->GetPort();
    ASSERT_GT(port, 0);
    secret = web->GetSecret();
}

int WebServing::StatusOf(const std::string& answer) {
    // The prefix is 9 characters long, so "HTTP/1.1 404 Not Found" gives 404.
    return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : -1;
}

bool WebServing::Plays(JoyvaneTest::WebTestClient& page, unsigned char device,
                       const std::string& name) {
    DeviceID id{};
    id.fill(device);
    if (!page.Upgrade("/ws?k=" + secret) ||
        !page.SendMessage(EncodeWebHello({id, UUID{}, "", name}))) {
        return false;
    }
    const JoyvaneTest::WebTestClient::Frame ready = page.ReadFrame();
    // The && chain reads the frames in the order they must arrive and stops at the first wrong
    // one.
    return !ready.payload.empty() && ready.payload[0] == WebReadyType &&
           page.ReadFrame().payload.at(0) == WebTakesType &&
           page.ReadFrame().payload == EncodeWebStatus(WebStatus::Playing);
}
