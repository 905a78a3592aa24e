#pragma once

// Subsystem pads: the players' controllers, their identity, mapping, kernel device and rumble.
// Uses kernel and the core; driven by the input loop, knows nothing of sessions or ports.

#include "PadController.h"
#include "PadDevice.h"
#include "PadIdentity.h"
#include "UinputDevice.h"

#include "KeyNames.h"

#include <poll.h>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The players' controllers: one for each session (or DS2Key sender) that used a controller
// output, at most MaxControllers at once, numbered from 1 with the lowest free number. A
// removed controller lets go of everything at once and its device goes Linger later, on the
// input loop's clock, so that readers get the releases and nobody waits for them. Used by the
// input thread; the names may be read from any thread.
class PadBank {
public:
    using Clock = std::chrono::steady_clock;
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
    // A game changed what the owner's motion controller shows.
    using Lights = std::function<void(const Owner&, const PadLights&)>;

    // A motion controller whose phone sends no motion for this long rests: no rotation.
    static constexpr std::chrono::milliseconds RestAfter{200};

    // Whether an owner plays on a controller.
    enum class Seat { Taken, Full, Unavailable };

    // Kernel devices share a small pool of input minors with the machine's real devices.
    static constexpr std::size_t MaxControllers = 16;
    // How long a device stays after its last events, so that readers take them.
    static constexpr std::chrono::milliseconds Linger = UinputDevice::Linger;

    // Without a maker no controller is ever made and controller outputs are dropped.
    PadBank(DeviceMaker maker, Rumble rumble, Lights lights = nullptr);
    ~PadBank();
    PadBank(const PadBank&) = delete;
    PadBank& operator=(const PadBank&) = delete;

    // Gives the owner a controller when it has none: Full when MaxControllers are in use (the
    // owner is noted as turned away until a seat is taken or it is removed), Unavailable when
    // the device cannot be made (GetProblem says why).
    Seat Sit(const Owner& owner);
    // Sets outputs of the owner's controller, made first when the owner has none and holds
    // something now. Dropped when it has none and cannot get one.
    void Set(const Owner& owner, const std::vector<PadSetting>& settings);
    void Set(const Owner& owner, Joyvane::PadOutput output, bool held) {
        Set(owner, {{output, held}});
    }
    // The owner's phone moved: its controller becomes a motion controller (the same player,
    // holding the same), made when it has none. When one cannot be made, the owner keeps an
    // Xbox-style controller and GetMotionProblem says why; it is not tried again for the owner.
    void SetMotion(const Owner& owner, const PadMotion& motion, Clock::time_point now);
    // When the next motion controller comes to rest (RestAfter its phone's last motion).
    std::optional<Clock::time_point> NextRest() const;
    // Stops the rotation of every motion controller whose phone went quiet by now.
    void Rest(Clock::time_point now);
    // Lets go of everything the owner's controller holds at once; its device goes Linger later.
    void Remove(const Owner& owner);
    // Lets go of every controller's outputs, then removes them all: one Linger for all.
    void RemoveAll();
    // Removes the devices whose Linger has passed by now.
    void DestroyRetired(Clock::time_point now);
    // When the next removed device is due to go; none while none waits.
    std::optional<Clock::time_point> NextRetirement() const;
    // The name of the owner's controller; empty when it has none.
    std::string GetName(const Owner& owner) const;
    // Whether the owner wanted a controller when all were in use, and has none.
    bool IsTurnedAway(const Owner& owner) const;
    // Why the last controller could not be made; empty when none failed since one was made.
    std::string GetProblem() const;
    // Why controllers cannot be made, found before any was asked for.
    void NoteProblem(const std::string& why);
    // Why players get Xbox-style controllers instead of motion controllers; empty when they
    // need not.
    std::string GetMotionProblem() const;
    void NoteMotionProblem(const std::string& why);

    // Adds a descriptor for every controller whose kernel device may have requests.
    void AddDescriptors(std::vector<pollfd>& watched) const;
    // Answers every controller's waiting requests and passes their vibrations and lights on.
    void HandleRequests();

private:
    struct Retired {
        Clock::time_point due;
        std::unique_ptr<PadController> controller;
    };

    int LowestFreePlayer() const;
    // Makes the owner's controller a motion controller; false when it cannot be made.
    bool MakeMotion(const Owner& owner);

    DeviceMaker maker;
    Rumble rumble;
    Lights lights;
    // Changed by the input thread under lock; read by it without.
    std::map<Owner, std::unique_ptr<PadController>> controllers;
    std::set<Owner> turnedAway;
    std::string problem;
    // Let go of, and waiting for their Linger; the input thread's alone.
    std::vector<Retired> retired;
    // The input thread's: when each turning motion controller rests; owners refused one.
    std::map<Owner, Clock::time_point> restAt;
    std::set<Owner> motionRefused;
    std::string motionProblem;
    mutable std::mutex lock;
};
