#include "BenchServer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

BenchServer::BenchServer() {
    std::string pattern = std::filesystem::temp_directory_path() / "joyvane-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    auto counting = std::make_unique<CountingInjector>();
    injector = counting.get();
    std::string shareFolder = std::filesystem::path(JOYVANE_BUILT_IN_GAMEPAD).parent_path();
    server =
        std::make_unique<Server>("127.0.0.1", 0, root + "/user", shareFolder, std::move(counting));
    server->Start();
}

BenchServer::~BenchServer() {
    server.reset();
    std::filesystem::remove_all(root);
}

Joyvane::UUID BenchServer::BuiltInUUID() {
    return Joyvane::ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
}
