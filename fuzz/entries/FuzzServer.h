#pragma once

#include "TestServer.h"

#include <cstdint>

// A test server with two stored configurations ("DS2Key" and "Custom") that bind mouse
// buttons, pointer directions and keys, so that fuzzed requests and datagrams reach every path.
class FuzzServer : public JoyvaneTest::TestServer {
public:
    FuzzServer();

    // Session IDs that the server issued; fuzzed session fields below this many are mapped onto
    // them, since a fuzzer cannot guess the random first ID.
    static constexpr uint32_t KnownSessions = 8;
};
