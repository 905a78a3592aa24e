/*
 * Turns a set of held outputs into events for the whole controller, and compares two such lists to
 * find what has to be sent. Two tables tie outputs to key and axis codes, while the ranges come
 * from the identity passed in. PadState walks both tables in order, so its lists keep one length
 * and order, which lets PadChanges compare them place by place.
 */
#include "PadMapping.h"

#include <linux/input.h>

#include <algorithm>
#include <optional>

using Joyvane::PadOutput;

namespace {

struct ButtonOutput {
    PadOutput output;
    uint16_t button;
};

constexpr ButtonOutput buttonOutputs[] = {
    {PadOutput::A, BTN_A},         {PadOutput::B, BTN_B},         {PadOutput::X, BTN_X},
    {PadOutput::Y, BTN_Y},         {PadOutput::LB, BTN_TL},       {PadOutput::RB, BTN_TR},
    {PadOutput::Back, BTN_SELECT}, {PadOutput::Start, BTN_START}, {PadOutput::Guide, BTN_MODE},
    {PadOutput::L3, BTN_THUMBL},   {PadOutput::R3, BTN_THUMBR},
};

// An axis driven towards its minimum by one output and its maximum by another; a trigger has
// only the latter.
struct AxisOutputs {
    uint16_t axis;
    std::optional<PadOutput> towardsMinimum;
    PadOutput towardsMaximum;
};

// Up drives towards the minimum because evdev's vertical axes grow downwards. An axis listed here
// must also be in the identity, or GetAxis throws.
const AxisOutputs axisOutputs[] = {
    {ABS_X, PadOutput::LeftStickLeft, PadOutput::LeftStickRight},
    {ABS_Y, PadOutput::LeftStickUp, PadOutput::LeftStickDown},
    {ABS_RX, PadOutput::RightStickLeft, PadOutput::RightStickRight},
    {ABS_RY, PadOutput::RightStickUp, PadOutput::RightStickDown},
    {ABS_Z, std::nullopt, PadOutput::LeftTrigger},
    {ABS_RZ, std::nullopt, PadOutput::RightTrigger},
    {ABS_HAT0X, PadOutput::Left, PadOutput::Right},
    {ABS_HAT0Y, PadOutput::Up, PadOutput::Down},
};

bool IsHeld(PadOutputs held, PadOutput output) {
    return (held & PadOutputBit(output)) != 0;
}

// With a range of -32768 to 32767, the low output alone gives -32768 and both together give 0. A
// trigger has no low output, so it gives 255 or 0.
int32_t AxisValue(const UinputDevice::Axis& axis, const AxisOutputs& outputs, PadOutputs held) {
    const bool low = outputs.towardsMinimum && IsHeld(held, *outputs.towardsMinimum);
    const bool high = IsHeld(held, outputs.towardsMaximum);
    if (high && !low) {
        return axis.maximum;
    }
    if (low && !high) {
        return axis.minimum;
    }
    // At rest: centred, or released for an axis that starts at zero.
    return std::max(axis.minimum, 0);
}

} // namespace

std::vector<PadEvent> PadState(const PadIdentity& identity, PadOutputs held) {
    std::vector<PadEvent> state;
    for (const ButtonOutput& button : buttonOutputs) {
        state.push_back({EV_KEY, button.button, IsHeld(held, button.output) ? 1 : 0});
    }
    for (const AxisOutputs& outputs : axisOutputs) {
        state.push_back(
            {EV_ABS, outputs.axis, AxisValue(identity.GetAxis(outputs.axis), outputs, held)});
    }
    return state;
}

std::vector<PadEvent> PadChanges(const std::vector<PadEvent>& from,
                                 const std::vector<PadEvent>& to) {
    std::vector<PadEvent> changes;
    // An entry beyond the end of the old state counts as changed, so an empty old state yields the
    // complete new one.
    for (std::size_t i = 0; i < to.size(); ++i) {
        if (i >= from.size() || !(from[i] == to[i])) {
            changes.push_back(to[i]);
        }
    }
    return changes;
}
