/*
 * Sets up a Server over a temporary user folder and prepares its state by direct calls.
 * OpenSession and OpenPlayer each take a fresh device ID, open a session and then equip the device
 * found through GetDevice. OpenPlayer also loads a configuration by name, which a test can put
 * there with StoreConfiguration beforehand.
 */
#include "TestServer.h"

#include <netinet/in.h>

#include <cstring>
#include <filesystem>

using namespace Joyvane;

namespace JoyvaneTest {

TestServer::TestServer(std::unique_ptr<Injector> injector, int webPort,
                       PadBank::DeviceMaker padMaker) {
    if (!injector) {
        auto recorder = std::make_unique<RecordingInjector>();
        // Taken before ownership moves on to the server, so recording only borrows the injector
        // and must not be deleted.
        recording = recorder.get();
        injector = std::move(recorder);
    }
    server = std::make_unique<Server>("127.0.0.1", 0, GetUserFolder(), ShareFolder(),
                                      std::move(injector), webPort, std::move(padMaker));
}

DeviceID TestServer::NextDeviceID() {
    DeviceID deviceID{};
    // Raised before use, so the IDs count from 1. The number fills the first four bytes in the
    // machine's byte order and the rest stay zero, which keeps the IDs of one TestServer distinct.
    ++nextDevice;
    std::memcpy(deviceID.data(), &nextDevice, sizeof nextDevice);
    return deviceID;
}

uint32_t TestServer::OpenSession(bool withGamePad) {
    uint32_t sessionID = server->OpenSession(NextDeviceID(), "test device");
    if (withGamePad) {
        GetDevice(sessionID)->SetGamePad(server->LoadGamePad(BuiltInUUID()));
    }
    return sessionID;
}

uint32_t TestServer::OpenPlayer(const std::string& configuration,
                                std::function<void()> closeConnection, uint32_t address) {
    const uint32_t sessionID = server->OpenSession(NextDeviceID(), "phone", DeviceKind::App,
                                                   address, std::move(closeConnection));
    auto device = GetDevice(sessionID);
    device->SetGamePad(server->LoadGamePad(BuiltInUUID()));
    device->SetConfiguration(server->LoadConfiguration(configuration));
    return sessionID;
}

std::shared_ptr<Device> TestServer::GetDevice(uint32_t sessionID) {
    return server->GetDeviceBySession(sessionID);
}

void TestServer::StoreConfiguration(
    const std::string& name, const std::vector<std::pair<int32_t, ConfigurationValue>>& bindings) {
    auto configuration = std::make_shared<Configuration>(name);
    for (const auto& [button, value] : bindings) {
        // The key joins the gamepad's UUID with the button, so the bindings apply to the built-in
        // gamepad alone.
        configuration->SetValue({BuiltInUUID(), button}, value);
    }
    server->StoreConfiguration(configuration, name);
}

UUID TestServer::BuiltInUUID() {
    return ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
}

std::string TestServer::ShareFolder() {
    // The macro names the gamepad file and the server wants its folder: "/a/b/c" would give
    // "/a/b".
    return std::filesystem::path(JOYVANE_BUILT_IN_GAMEPAD).parent_path();
}

} // namespace JoyvaneTest
