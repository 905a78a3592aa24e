#pragma once

#include "CountingInjector.h"
#include "Server.h"

#include "Uuid.h"

#include <memory>
#include <string>

// A started Server on 127.0.0.1 (ports chosen by the system) over a fresh temporary user
// folder and the built-in gamepad, counting what it injects.
class BenchServer {
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    Server& GetServer() { return *server; }
    const CountingInjector& GetInjector() const { return *injector; }

    static Joyvane::UUID BuiltInUUID();

private:
    std::string root;
    CountingInjector* injector = nullptr;
    std::unique_ptr<Server> server;
};
