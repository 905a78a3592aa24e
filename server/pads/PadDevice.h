#pragma once

#include "PadMapping.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The phone's motion as a motion controller's sensors and touchpad report it, in the
// controller's frame (x right, y up, z toward the player).
struct PadMotion {
    struct Finger {
        bool down = false;
        // 0 (left, top) to 65535 (right, bottom).
        uint16_t x = 0;
        uint16_t y = 0;

        bool operator==(const Finger&) const = default;
    };

    // Rotation rate in tenths of a degree per second; acceleration, gravity included, in
    // hundredths of m/s^2.
    std::array<int16_t, 3> gyro{};
    std::array<int16_t, 3> accel{};
    std::array<Finger, 2> fingers{};

    bool operator==(const PadMotion&) const = default;
};

// A request of a game, as the kernel hands it to the controller: force feedback for a uinput
// controller, output reports for a uhid one.
struct PadRequest {
    enum class Kind { Upload, Erase, Play, Output };

    Kind kind = Kind::Play;
    // The kernel's number for an upload or erase, which the answer names.
    uint32_t requestID = 0;
    int16_t effect = 0;
    // An upload's effect: its type, how long it plays (ms, 0: until stopped), its motors.
    uint16_t type = 0;
    uint16_t length = 0;
    uint16_t strongMagnitude = 0;
    uint16_t weakMagnitude = 0;
    // A play's repetitions; 0 stops the effect.
    int32_t count = 0;
    // An output report's parts, each only when the report sets it: the motors (in
    // strongMagnitude and weakMagnitude), the light's red, green and blue, and the player
    // number its player lights show (0 for a pattern of no player).
    bool setsMotors = false;
    std::optional<std::array<uint8_t, 3>> colour = std::nullopt;
    std::optional<uint8_t> player = std::nullopt;

    bool operator==(const PadRequest&) const = default;
};

// Where a controller's events go: a kernel device in the program, a recording in tests. The
// device exists from construction to destruction.
class PadDevice {
public:
    virtual ~PadDevice() = default;

    // Hands the events to the kernel as one report.
    virtual void Send(const std::vector<PadEvent>& events) = 0;
    // Hands the phone's motion to the kernel; a device without sensors has nowhere to put it.
    virtual void SendMotion(const PadMotion&) {}
    // Turns readable when the kernel has requests; -1 when there is nothing to wait for.
    virtual int GetDescriptor() const { return -1; }
    // The next waiting request, without waiting.
    virtual std::optional<PadRequest> NextRequest() = 0;
    // Answers an upload or erase: 0, or a negative error number. A game waits until then.
    virtual void Answer(const PadRequest& request, int32_t result) = 0;
};
