#pragma once

#include "PadIdentity.h"

#include "KeyNames.h"

#include <array>
#include <cstdint>
#include <optional>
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

// The sticks' axes in the order left X, left Y, right X, right Y.
enum class PadAxis { LeftX, LeftY, RightX, RightY };
constexpr int PadAxisCount = 4;
// How far each stick axis is pushed, from -PadAxisRange to PadAxisRange, right and down
// positive: a page's stick moves them by as much as the thumb does.
using PadDeflection = std::array<int32_t, PadAxisCount>;
constexpr int32_t PadAxisRange = 32767;

// The axis a stick direction output moves, and which way (-1 or 1); none for other outputs.
struct PadAxisPush {
    PadAxis axis;
    int sign;
};
std::optional<PadAxisPush> PadAxisOf(Joyvane::PadOutput output);

// The state of every button and axis of the controller while exactly these outputs are held
// and the sticks are pushed so far, buttons first, in a fixed order. Opposite directions held
// together leave their stick or D-pad axis at rest; neighbouring directions make a diagonal. A
// held stick direction pushes its stick all the way, whatever the deflection says.
std::vector<PadEvent> PadState(const PadIdentity& identity, PadOutputs held,
                               const PadDeflection& deflection = {});

// The events that take the controller from one state to another: the values that changed.
std::vector<PadEvent> PadChanges(const std::vector<PadEvent>& from,
                                 const std::vector<PadEvent>& to);
