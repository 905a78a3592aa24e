/*
 * Keeps the changing state of one client session behind a single mutex. The getters here return
 * copies made under the lock, so a caller can go on using a gamepad or configuration after a
 * setter has replaced it. Kind and address are const and therefore need no lock.
 */
#include "Device.h"

#include <utility>

namespace Joyvane {

Device::Device(const std::string& name, const DeviceID& deviceID, uint32_t sessionID,
               DeviceKind kind, uint32_t address)
    : name(name), deviceID(deviceID), sessionID(sessionID), kind(kind), address(address),
      lastActivity(Clock::now()) {}

std::string Device::GetName() const {
    std::lock_guard guard(lock);
    return name;
}

DeviceID Device::GetID() const {
    std::lock_guard guard(lock);
    return deviceID;
}

uint32_t Device::GetSessionID() const {
    std::lock_guard guard(lock);
    return sessionID;
}

void Device::SetSessionID(uint32_t sessionID) {
    std::lock_guard guard(lock);
    this->sessionID = sessionID;
}

std::shared_ptr<GamePad> Device::GetGamePad() const {
    std::lock_guard guard(lock);
    return gamePad;
}

void Device::SetGamePad(std::shared_ptr<GamePad> gamePad) {
    std::lock_guard guard(lock);
    // If the device held the last reference, the old gamepad is destroyed here, with the lock
    // still held.
    this->gamePad = std::move(gamePad);
}

std::shared_ptr<Configuration> Device::GetConfiguration() const {
    std::lock_guard guard(lock);
    return configuration;
}

void Device::SetConfiguration(std::shared_ptr<Configuration> configuration) {
    std::lock_guard guard(lock);
    this->configuration = std::move(configuration);
}

Device::Clock::time_point Device::GetLastActivity() const {
    std::lock_guard guard(lock);
    return lastActivity;
}

void Device::RecordActivity() {
    std::lock_guard guard(lock);
    lastActivity = Clock::now();
}

std::optional<Device::Clock::time_point> Device::GetLastInput() const {
    std::lock_guard guard(lock);
    return lastInput;
}

void Device::RecordInput() {
    std::lock_guard guard(lock);
    // Set directly, because RecordActivity would lock the same non-recursive mutex again. Both
    // times also become the same instant.
    lastActivity = Clock::now();
    lastInput = lastActivity;
}

} // namespace Joyvane
