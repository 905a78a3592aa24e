#pragma once

#include "Configuration.h"
#include "GamePad.h"
#include "Uuid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Joyvane {

// 16 bytes a client chooses for itself and keeps across connections.
using DeviceID = std::array<unsigned char, 16>;

// The record of one client session.
class Device {
public:
    Device(const std::string& name, const DeviceID& deviceID, uint32_t sessionID);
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

private:
    std::string name;
    DeviceID deviceID;
    uint32_t sessionID;
    std::shared_ptr<GamePad> gamePad;
    std::shared_ptr<Configuration> configuration;
    mutable std::mutex lock;
};

} // namespace Joyvane
