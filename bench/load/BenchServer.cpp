/*
 * Passes the base a CountingInjector, which GetInjector's static_cast relies on, and starts the
 * server during construction.
 */
#include "BenchServer.h"

BenchServer::BenchServer() : TestServer(std::make_unique<CountingInjector>()) {
    GetServer().Start();
}
