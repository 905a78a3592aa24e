/*
 * Lets a session's connection be closed once: whichever of ConnectionClosed and TakeCloser comes
 * first empties the closer, and only ConnectionClosed notes the time.
 */
#include "Session.h"

#include <utility>

Session::Session(std::shared_ptr<Joyvane::Device> device, std::function<void()> closeConnection,
                 uint64_t order)
    : device(std::move(device)), order(order), closeConnection(std::move(closeConnection)) {}

void Session::ConnectionClosed() {
    if (closeConnection) {
        closeConnection = nullptr;
        timeLeft = Clock::now();
    }
}

std::function<void()> Session::TakeCloser() {
    return std::exchange(closeConnection, nullptr);
}
