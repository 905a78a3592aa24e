#pragma once

#include "Configuration.h"
#include "GamePad.h"
#include "Uuid.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Joyvane {

// 16 bytes a client chooses for itself and keeps across connections.
using DeviceID = std::array<unsigned char, 16>;

// What kind of client plays through a device: a phone or tablet app, a web page, or a DS2Key
// hand-held (which has no session).
enum class DeviceKind { App, Web, DS2Key };

// The record of one client session.
class Device {
public:
    using Clock = std::chrono::steady_clock;

    // address is the peer's IPv4 address in host byte order, 0 when unknown. The last activity
    // starts at construction.
    Device(const std::string& name, const DeviceID& deviceID, uint32_t sessionID,
           DeviceKind kind = DeviceKind::App, uint32_t address = 0);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::string GetName() const;
    DeviceID GetID() const;
    uint32_t GetSessionID() const;
    void SetSessionID(uint32_t sessionID);
    std::shared_ptr<GamePad> GetGamePad() const;
    void SetGamePad(std::shared_ptr<GamePad> gamePad);
    std::shared_ptr<Configuration> GetConfiguration() const;
    void SetConfiguration(std::shared_ptr<Configuration> configuration);
    DeviceKind GetKind() const { return kind; }
    uint32_t GetAddress() const { return address; }
    // A control request or input of the session: the table keeps the most recently active.
    Clock::time_point GetLastActivity() const;
    void RecordActivity();
    // Empty until the first input; input is activity too.
    std::optional<Clock::time_point> GetLastInput() const;
    void RecordInput();

private:
    std::string name;
    DeviceID deviceID;
    uint32_t sessionID;
    const DeviceKind kind;
    const uint32_t address;
    Clock::time_point lastActivity;
    std::optional<Clock::time_point> lastInput;
    std::shared_ptr<GamePad> gamePad;
    std::shared_ptr<Configuration> configuration;
    mutable std::mutex lock;
};

} // namespace Joyvane
