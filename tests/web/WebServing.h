#pragma once

#include "TestServer.h"

#include "WebListener.h"
#include "WebTestClient.h"

#include <gtest/gtest.h>

#include <string>

// A started server on loopback whose web port the system chose, with its port and secret.
class WebServing : public ::testing::Test {
protected:
    void SetUp() override;

    // The status code of an HTTP answer; -1 when it is none.
    static int StatusOf(const std::string& answer);
    // Whether the page, upgraded with the secret, said Hello as the device and was told Ready,
    // the types the server takes, and that it plays.
    bool Plays(JoyvaneTest::WebTestClient& page, unsigned char device, const std::string& name);

    JoyvaneTest::TestServer test{nullptr, 0};
    WebListener* web = test.GetServer().GetWebListener();
    int port = 0;
    std::string secret;
};
