#pragma once

#include "PadMapping.h"

#include <cstdint>
#include <optional>
#include <vector>

// A force-feedback request of a game, as the kernel hands it to the controller.
struct PadRequest {
    enum class Kind { Upload, Erase, Play };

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

    bool operator==(const PadRequest&) const = default;
};

// Where a controller's events go: a kernel device in the program, a recording in tests. The
// device exists from construction to destruction.
class PadDevice {
public:
    virtual ~PadDevice() = default;

    // Hands the events to the kernel as one report.
    virtual void Send(const std::vector<PadEvent>& events) = 0;
    // Turns readable when the kernel has requests; -1 when there is nothing to wait for.
    virtual int GetDescriptor() const { return -1; }
    // The next waiting request, without waiting.
    virtual std::optional<PadRequest> NextRequest() = 0;
    // Answers an upload or erase: 0, or a negative error number. A game waits until then.
    virtual void Answer(const PadRequest& request, int32_t result) = 0;
};
