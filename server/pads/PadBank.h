#pragma once

// Subsystem pads: the players' controllers, their identity, mapping, kernel device and rumble.
// Uses kernel and the core; driven by the input loop, knows nothing of sessions or ports.

#include "PadController.h"
#include "PadDevice.h"
#include "PadIdentity.h"

#include "KeyNames.h"

#include <poll.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The players' controllers: one for each session (or DS2Key sender) that used a controller
// output, numbered from 1 with the lowest free number. Used by the input thread; the names
// may be read from any thread.
class PadBank {
public:
    // Who plays on a controller: a session, or a DS2Key sender (no session) by its address.
    struct Owner {
        uint32_t sessionID = 0;
        uint32_t ds2KeySender = 0;

        auto operator<=>(const Owner&) const = default;
    };
    // Makes the kernel device of a controller with that name; throws when it cannot.
    using DeviceMaker =
        std::function<std::unique_ptr<PadDevice>(const PadIdentity&, const std::string& name)>;
    // A game asked the owner's controller to vibrate for that long (ms), or to stop (0).
    using Rumble = std::function<void(const Owner&, uint16_t milliseconds)>;

    // Without a maker no controller is ever made and controller outputs are dropped.
    PadBank(DeviceMaker maker, Rumble rumble);

    // Sets outputs of the owner's controller, made first when the owner has none and holds
    // something now. Dropped when the device cannot be made.
    void Set(const Owner& owner, const std::vector<PadSetting>& settings);
    void Set(const Owner& owner, Joyvane::PadOutput output, bool held) {
        Set(owner, {{output, held}});
    }
    // Lets go of everything the owner's controller holds, then removes it.
    void Remove(const Owner& owner);
    void RemoveAll();
    // The name of the owner's controller; empty when it has none.
    std::string GetName(const Owner& owner) const;
    // Why the last controller could not be made; empty when none failed since one was made.
    std::string GetProblem() const;
    // Why controllers cannot be made, found before any was asked for.
    void NoteProblem(const std::string& why);

    // Adds a descriptor for every controller whose kernel device may have requests.
    void AddDescriptors(std::vector<pollfd>& watched) const;
    // Answers every controller's waiting requests and passes their vibrations on.
    void HandleRequests();

private:
    int LowestFreePlayer() const;

    DeviceMaker maker;
    Rumble rumble;
    // Changed by the input thread under lock; read by it without.
    std::map<Owner, std::unique_ptr<PadController>> controllers;
    std::string problem;
    mutable std::mutex lock;
};
