#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a game sees of a controller: the identity the kernel reports and the codes and ranges
// the device offers. Kept as data so that a reader sees it at a glance.
struct PadAxis {
    uint16_t code = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t fuzz = 0;
    int32_t flat = 0;
};

struct PadIdentity {
    // The device's name is this prefix and the player number.
    std::string namePrefix;
    uint16_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0;
    std::vector<uint16_t> buttons;
    std::vector<PadAxis> axes;
    std::vector<uint16_t> forceFeedback;
    uint32_t forceFeedbackEffects = 0;

    std::string NameOf(int player) const { return namePrefix + std::to_string(player); }
    // The axis of a code; throws for a code the device does not offer.
    const PadAxis& GetAxis(uint16_t code) const;
};

// The kernel's own Xbox 360 pad driver, so that SDL, Steam and games map it with no set-up.
const PadIdentity& XboxPadIdentity();
