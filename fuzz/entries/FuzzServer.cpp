#include "FuzzServer.h"

#include "Configuration.h"
#include "KeyNames.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace Joyvane;

FuzzServer::FuzzServer() {
    std::string pattern = std::filesystem::temp_directory_path() / "joyvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    auto recorder = std::make_unique<RecordingInjector>();
    recording = recorder.get();
    std::string shareFolder = std::filesystem::path(JOYVANE_BUILT_IN_GAMEPAD).parent_path();
    server =
        std::make_unique<Server>("127.0.0.1", 0, root + "/user", shareFolder, std::move(recorder));
    auto configuration = std::make_shared<Configuration>("Custom");
    const std::pair<int32_t, ConfigurationValue> bindings[] = {
        {0, {{MouseUpKey, LeftButtonKey, 0xFFE1}}},
        {1, {{InertDirectionKey1, InertDirectionKey2, 0x61}}},
        {2, {{MouseLeftKey, RightButtonKey, NoKey}}},
        {3, {{MouseDownKey, MouseRightKey, MiddleButtonKey}}},
        {8, {{0xFFE3, 0x62, LeftButtonKey}}},
        {100, {{MouseRightKey, MiddleButtonKey, 0xFFE3}}},
    };
    for (const auto& [button, value] : bindings) {
        configuration->SetValue({BuiltInUUID(), button}, value);
    }
    server->StoreConfiguration(configuration, "Custom");
    server->StoreConfiguration(configuration, "DS2Key");
}

FuzzServer::~FuzzServer() {
    server.reset();
    std::filesystem::remove_all(root);
}

UUID FuzzServer::BuiltInUUID() {
    return ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
}
