#pragma once

#include "Device.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One row of the sessions a window shows: a copy, taken at one moment.
struct SessionInfo {
    // 0 for a DS2Key sender, which has no session.
    uint32_t sessionID = 0;
    Joyvane::DeviceID deviceID{};
    std::string name;
    // IPv4, host byte order.
    uint32_t address = 0;
    Joyvane::DeviceKind kind = Joyvane::DeviceKind::App;
    // Empty when none was chosen.
    std::string gamePadName;
    // Empty for the default configuration.
    std::string configurationName;
    std::optional<std::chrono::steady_clock::time_point> lastInput;
    // The name of the session's controller; empty while it has none.
    std::string padName;
    // Whether the player wanted a controller when every one was taken, and plays keys instead.
    bool padTurnedAway = false;
    // Input dropped until the user allows the device.
    bool waiting = false;
    // Whether the connection the session was opened on is open; when it closed, if it did.
    bool connected = false;
    std::optional<std::chrono::steady_clock::time_point> timeLeft;
};
