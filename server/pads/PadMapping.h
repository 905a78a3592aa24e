#pragma once

#include "PadIdentity.h"

#include "KeyNames.h"

#include <cstdint>
#include <vector>

// One event of a controller as the kernel takes it.
struct PadEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;

    bool operator==(const PadEvent&) const = default;
};

// A set of held controller outputs: bit n for PadOutput n.
using PadOutputs = uint32_t;

constexpr PadOutputs PadOutputBit(Joyvane::PadOutput output) {
    return PadOutputs{1} << static_cast<int32_t>(output);
}

// The state of every button and axis of the controller while exactly these outputs are held,
// buttons first, in a fixed order. Opposite directions held together leave their stick or
// D-pad axis at rest; neighbouring directions make a diagonal.
std::vector<PadEvent> PadState(const PadIdentity& identity, PadOutputs held);

// The events that take the controller from one state to another: the values that changed.
std::vector<PadEvent> PadChanges(const std::vector<PadEvent>& from,
                                 const std::vector<PadEvent>& to);
