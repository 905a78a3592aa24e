#include "Session.h"

#include <utility>

Session::Session(std::shared_ptr<Joyvane::Device> device, std::function<void()> closeConnection)
    : device(std::move(device)), closeConnection(std::move(closeConnection)) {}

void Session::ConnectionClosed() {
    if (closeConnection) {
        closeConnection = nullptr;
        timeLeft = Clock::now();
    }
}

std::function<void()> Session::TakeCloser() {
    return std::exchange(closeConnection, nullptr);
}
