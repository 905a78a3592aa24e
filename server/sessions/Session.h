#pragma once

#include "Device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One device's session: the device it plays as, the connection it was opened on, and
// whatever else the session owns. What it owns goes with the last reference to it: when the
// session ends, the input thread keeps it until what it holds is released. Its state is
// guarded by the lock of the table that lists it.
class Session {
public:
    using Clock = Joyvane::Device::Clock;

    // closeConnection ends the connection the session was opened on; none for a session
    // without one. order is its place among the sessions opened, earlier ones lower.
    Session(std::shared_ptr<Joyvane::Device> device, std::function<void()> closeConnection,
            uint64_t order = 0);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    uint32_t GetID() const { return device->GetSessionID(); }
    uint64_t GetOrder() const { return order; }
    const std::shared_ptr<Joyvane::Device>& GetDevice() const { return device; }
    // Whether the connection it was opened on is still open.
    bool IsConnected() const { return static_cast<bool>(closeConnection); }
    // When its connection closed; none while it is open or when there never was one.
    std::optional<Clock::time_point> GetTimeLeft() const { return timeLeft; }

    // Its connection has closed: there is nothing to close any more.
    void ConnectionClosed();
    // The closer of its connection, taken once: the table calls it after its lock is
    // released. Empty when there is nothing to close.
    std::function<void()> TakeCloser();

private:
    const std::shared_ptr<Joyvane::Device> device;
    const uint64_t order;
    std::function<void()> closeConnection;
    std::optional<Clock::time_point> timeLeft;
};
