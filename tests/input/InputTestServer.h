#pragma once

#include "RecordingInjector.h"
#include "Server.h"

#include "Configuration.h"
#include "Device.h"
#include "Uuid.h"

#include <cstdint>
#include <memory>
#include <string>

// A Server on loopback (ports chosen by the system) with a fresh per-user folder and the
// built-in gamepad, recording what it injects unless given another injector.
class InputTestServer {
public:
    explicit InputTestServer(std::unique_ptr<Injector> injector = nullptr);
    ~InputTestServer();
    InputTestServer(const InputTestServer&) = delete;
    InputTestServer& operator=(const InputTestServer&) = delete;

    Server& GetServer() { return *server; }
    // What the server's own input loop injected; null when another injector was given.
    RecordingInjector* GetRecording() { return recording; }

    // A new session, holding a fresh copy of the built-in gamepad when withGamePad is true.
    uint32_t OpenSession(bool withGamePad);
    std::shared_ptr<Joyvane::Device> GetDevice(uint32_t sessionID);
    // Stores a configuration of the given bindings for the built-in gamepad under name.
    void StoreConfiguration(
        const std::string& name,
        const std::vector<std::pair<int32_t, Joyvane::ConfigurationValue>>& bindings);

    static Joyvane::UUID BuiltInUUID();
    static std::string ShareFolder();

private:
    std::string userFolder;
    RecordingInjector* recording = nullptr;
    std::unique_ptr<Server> server;
    uint8_t nextDevice = 0;
};
