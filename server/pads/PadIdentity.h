#pragma once

#include "UinputDevice.h"

#include <string>

// What a game sees of a controller: the identity the kernel reports and the codes and ranges
// the device offers, kept as data so that a reader sees it at a glance.
struct PadIdentity {
    // The device's name is this prefix and the player number.
    std::string namePrefix;
    // Everything but the name.
    UinputDevice::Identity device;

    std::string NameOf(int player) const { return namePrefix + std::to_string(player); }
    // The axis of a code; throws for a code the device does not offer.
    const UinputDevice::Axis& GetAxis(unsigned int code) const;
};

// The kernel's own Xbox 360 pad driver, so that SDL, Steam and games map it with no set-up.
const PadIdentity& XboxPadIdentity();
