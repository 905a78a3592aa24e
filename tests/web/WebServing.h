#pragma once

#include "TestServer.h"

#include "WebListener.h"

#include <gtest/gtest.h>

#include <string>

// A started server on loopback whose web port the system chose, with its port and secret.
class WebServing : public ::testing::Test {
protected:
    void SetUp() override;

    JoyvaneTest::TestServer test{nullptr, 0};
    WebListener* web = test.GetServer().GetWebListener();
    int port = 0;
    std::string secret;
};
