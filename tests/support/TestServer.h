#pragma once

#include "RecordingInjector.h"
#include "Server.h"
#include "TempFolder.h"

#include "Configuration.h"
#include "Device.h"
#include "Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace JoyvaneTest {

// A Server on 127.0.0.1 (ports chosen by the system) over a fresh temporary user folder and
// the built-in gamepad, recording what it injects unless given another injector. Not started.
// With a web port (0: one the system chooses) it serves the web gamepad on 127.0.0.1 as well.
// Players' controllers come from padMaker, kernel devices when it is empty.
class TestServer {
public:
    explicit TestServer(std::unique_ptr<Injector> injector = nullptr,
                        int webPort = Server::NoWebPort, PadBank::DeviceMaker padMaker = nullptr);
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    Server& GetServer() { return *server; }
    // What the server's own input loop injected; null when another injector was given.
    RecordingInjector* GetRecording() { return recording; }

    // A new session opened from 127.0.0.1, holding a fresh copy of the built-in gamepad when
    // withGamePad is true.
    uint32_t OpenSession(bool withGamePad);
    // A new app's session from 127.0.0.1 with the built-in gamepad and the stored configuration of
    // that name; closeConnection stands for its control connection (none when empty).
    uint32_t OpenPlayer(const std::string& configuration,
                        std::function<void()> closeConnection = nullptr,
                        uint32_t address = 0x7F000001);
    std::shared_ptr<Joyvane::Device> GetDevice(uint32_t sessionID);
    // Stores a configuration of the given bindings for the built-in gamepad under name.
    void StoreConfiguration(
        const std::string& name,
        const std::vector<std::pair<int32_t, Joyvane::ConfigurationValue>>& bindings);

    static Joyvane::UUID BuiltInUUID();
    static std::string ShareFolder();
    std::string GetUserFolder() const { return userFolder.Path() + "/user"; }

private:
    // Before the server, which must go first.
    TempFolder userFolder;
    RecordingInjector* recording = nullptr;
    std::unique_ptr<Server> server;
    uint32_t nextDevice = 0;

    Joyvane::DeviceID NextDeviceID();
};

} // namespace JoyvaneTest
