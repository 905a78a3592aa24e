#pragma once

#include "RecordingInjector.h"
#include "Server.h"

#include "Uuid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A Server on loopback over a fresh temporary user folder and the built-in gamepad, with a
// recording injector and two stored configurations ("DS2Key" and "Custom") that bind mouse
// buttons, pointer directions and keys, so that fuzzed requests and datagrams reach every path.
class FuzzServer {
public:
    FuzzServer();
    ~FuzzServer();
    FuzzServer(const FuzzServer&) = delete;
    FuzzServer& operator=(const FuzzServer&) = delete;

    Server& GetServer() { return *server; }
    RecordingInjector& GetRecording() { return *recording; }

    // Session IDs that the server issued; fuzzed session fields below this many are mapped onto
    // them, since a fuzzer cannot guess the random first ID.
    static constexpr uint32_t KnownSessions = 8;

    static Joyvane::UUID BuiltInUUID();

private:
    std::string root;
    RecordingInjector* recording = nullptr;
    std::unique_ptr<Server> server;
};
