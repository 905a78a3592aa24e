#pragma once

#include "CountingInjector.h"
#include "TestServer.h"

// A started test server that counts what it injects.
class BenchServer : public JoyvaneTest::TestServer {
public:
    BenchServer();

    const CountingInjector& GetInjector() {
        return static_cast<const CountingInjector&>(GetServer().GetInjector());
    }
};
