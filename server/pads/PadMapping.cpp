#include "PadMapping.h"

#include <linux/input.h>

#include <algorithm>
#include <cstdlib>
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
// only the latter. A stick's axis takes a deflection as well.
struct AxisOutputs {
    uint16_t axis;
    std::optional<PadOutput> towardsMinimum;
    PadOutput towardsMaximum;
    std::optional<PadAxis> deflected;
};

const AxisOutputs axisOutputs[] = {
    {ABS_X, PadOutput::LeftStickLeft, PadOutput::LeftStickRight, PadAxis::LeftX},
    {ABS_Y, PadOutput::LeftStickUp, PadOutput::LeftStickDown, PadAxis::LeftY},
    {ABS_RX, PadOutput::RightStickLeft, PadOutput::RightStickRight, PadAxis::RightX},
    {ABS_RY, PadOutput::RightStickUp, PadOutput::RightStickDown, PadAxis::RightY},
    {ABS_Z, std::nullopt, PadOutput::LeftTrigger, std::nullopt},
    {ABS_RZ, std::nullopt, PadOutput::RightTrigger, std::nullopt},
    {ABS_HAT0X, PadOutput::Left, PadOutput::Right, std::nullopt},
    {ABS_HAT0Y, PadOutput::Up, PadOutput::Down, std::nullopt},
};

bool IsHeld(PadOutputs held, PadOutput output) {
    return (held & PadOutputBit(output)) != 0;
}

int32_t AxisValue(const UinputDevice::Axis& axis, const AxisOutputs& outputs, PadOutputs held,
                  const PadDeflection& deflection) {
    const bool low = outputs.towardsMinimum && IsHeld(held, *outputs.towardsMinimum);
    const bool high = IsHeld(held, outputs.towardsMaximum);
    if (high && !low) {
        return axis.maximum;
    }
    if (low && !high) {
        return axis.minimum;
    }
    // At rest: centred, or released for an axis that starts at zero; a stick's axis as far
    // towards its end as it is pushed.
    const int32_t rest = std::max(axis.minimum, 0);
    const int64_t pushed = outputs.deflected && !(low && high)
                               ? std::clamp(deflection[static_cast<int>(*outputs.deflected)],
                                            -PadAxisRange, PadAxisRange)
                               : 0;
    const int64_t end = pushed > 0 ? axis.maximum : axis.minimum;
    return static_cast<int32_t>(rest + (end - rest) * std::abs(pushed) / PadAxisRange);
}

} // namespace

std::optional<PadAxisPush> PadAxisOf(PadOutput output) {
    for (const AxisOutputs& outputs : axisOutputs) {
        if (!outputs.deflected) {
            continue;
        }
        if (output == outputs.towardsMaximum) {
            return PadAxisPush{*outputs.deflected, 1};
        }
        if (output == outputs.towardsMinimum) {
            return PadAxisPush{*outputs.deflected, -1};
        }
    }
    return std::nullopt;
}

std::vector<PadEvent> PadState(const PadIdentity& identity, PadOutputs held,
                               const PadDeflection& deflection) {
    std::vector<PadEvent> state;
    for (const ButtonOutput& button : buttonOutputs) {
        state.push_back({EV_KEY, button.button, IsHeld(held, button.output) ? 1 : 0});
    }
    for (const AxisOutputs& outputs : axisOutputs) {
        state.push_back({EV_ABS, outputs.axis,
                         AxisValue(identity.GetAxis(outputs.axis), outputs, held, deflection)});
    }
    return state;
}

std::vector<PadEvent> PadChanges(const std::vector<PadEvent>& from,
                                 const std::vector<PadEvent>& to) {
    std::vector<PadEvent> changes;
    for (std::size_t i = 0; i < to.size(); ++i) {
        if (i >= from.size() || !(from[i] == to[i])) {
            changes.push_back(to[i]);
        }
    }
    return changes;
}
