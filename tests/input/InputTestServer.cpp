/*
 * Runs a real Server for a test inside a throwaway folder under the system's temporary directory.
 * The constructor makes the folder, settles which injector to use and starts the server with it.
 * The other methods then go through that server to open sessions, fetch their devices and store
 * configurations. Destruction ends the server before its folder is deleted.
 */
#include "InputTestServer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace Joyvane;

InputTestServer::InputTestServer(std::unique_ptr<Injector> injector) {
    std::string pattern = (std::filesystem::temp_directory_path() / "joyvane-input-XXXXXX");
    // mkdtemp creates the folder and writes its final name over the X's in pattern, so pattern is
    // usable as the path only after this call.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    userFolder = pattern;
    if (!injector) {
        auto recorder = std::make_unique<RecordingInjector>();
        // Taken before the move, which leaves recorder empty. The pointer owns nothing, since
        // ownership passes to the server.
        recording = recorder.get();
        injector = std::move(recorder);
    }
    server = std::make_unique<Server>("127.0.0.1", 0, userFolder + "/user", ShareFolder(),
                                      std::move(injector));
}

InputTestServer::~InputTestServer() {
    // Members are destroyed only after this body, so without the reset the server would outlive
    // its folder.
    server.reset();
    std::filesystem::remove_all(userFolder);
}

uint32_t InputTestServer::OpenSession(bool withGamePad) {
    DeviceID deviceID{};
    // The first session gets 1 in the first byte and zeros after it, the second gets 2, so
    // sessions come from distinct devices until the byte wraps after 255.
    deviceID[0] = ++nextDevice;
    uint32_t sessionID = server->OpenSession(deviceID, "test device");
    if (withGamePad) {
        GetDevice(sessionID)->SetGamePad(server->LoadGamePad(BuiltInUUID()));
    }
    return sessionID;
}

std::shared_ptr<Device> InputTestServer::GetDevice(uint32_t sessionID) {
    return server->GetDeviceBySession(sessionID);
}

void InputTestServer::StoreConfiguration(
    const std::string& name, const std::vector<std::pair<int32_t, ConfigurationValue>>& bindings) {
    auto configuration = std::make_shared<Configuration>(name);
    for (const auto& [button, value] : bindings) {
        configuration->SetValue({BuiltInUUID(), button}, value);
    }
    server->StoreConfiguration(configuration, name);
}

UUID InputTestServer::BuiltInUUID() {
    return ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
}

std::string InputTestServer::ShareFolder() {
    return std::filesystem::path(JOYVANE_BUILT_IN_GAMEPAD).parent_path();
}
