/*
 * Keeps a flat list of the sticks that hold something and turns it into a controller deflection or
 * into pointer steps. Get lists a stick on first use and hands out its entry to be changed, and
 * Settle unlists it once nothing in it is held. Step carries fractions of a pixel from one call to
 * the next.
 */
#include "StickHolds.h"

#include <algorithm>
#include <cmath>

// The reference points into the vector, so a later Get, Settle, Forget or Clear can invalidate it.
StickHolds::Stick& StickHolds::Get(const Holds::Holder& holder, uint8_t index) {
    auto found = std::find_if(sticks.begin(), sticks.end(), [&](const Stick& stick) {
        return stick.holder == holder && stick.index == index;
    });
    if (found != sticks.end()) {
        return *found;
    }
    return sticks.emplace_back(Stick{holder, index});
}

// The x and y fields do not count: a stick with no key, push or speed is dropped whatever they
// are, and Get would list it again with both at zero.
void StickHolds::Settle(const Holds::Holder& holder, uint8_t index) {
    std::erase_if(sticks, [&](const Stick& stick) {
        return stick.holder == holder && stick.index == index &&
               std::none_of(stick.pressed.begin(), stick.pressed.end(), std::identity()) &&
               stick.deflection == PadDeflection{} && stick.pointerX == 0.0f &&
               stick.pointerY == 0.0f;
    });
}

PadDeflection StickHolds::DeflectionOf(const Holds::Holder& holder) const {
    PadDeflection sum{};
    for (const Stick& stick : sticks) {
        if (stick.holder == holder) {
            // The limit applies after each stick, so the order matters: two pushed fully right and
            // then one fully left give the centre.
            for (std::size_t axis = 0; axis < sum.size(); ++axis) {
                sum[axis] =
                    std::clamp(sum[axis] + stick.deflection[axis], -PadAxisRange, PadAxisRange);
            }
        }
    }
    return sum;
}

std::vector<uint8_t> StickHolds::SticksOf(const Holds::Holder& holder) const {
    std::vector<uint8_t> indices;
    for (const Stick& stick : sticks) {
        if (stick.holder == holder) {
            indices.push_back(stick.index);
        }
    }
    return indices;
}

void StickHolds::Forget(const Holds::Holder& holder) {
    std::erase_if(sticks, [&](const Stick& stick) { return stick.holder == holder; });
}

void StickHolds::Clear() {
    sticks.clear();
}

bool StickHolds::MovesPointer() const {
    return std::any_of(sticks.begin(), sticks.end(), [](const Stick& stick) {
        return stick.pointerX != 0.0f || stick.pointerY != 0.0f;
    });
}

std::pair<int32_t, int32_t> StickHolds::Step(float topSpeed) {
    float speedX = 0.0f;
    float speedY = 0.0f;
    for (const Stick& stick : sticks) {
        speedX += stick.pointerX;
        speedY += stick.pointerY;
    }
    // Opposite speeds that cancel out end up here too, although MovesPointer is true for them.
    if (speedX == 0.0f && speedY == 0.0f) {
        restX = restY = 0.0f;
        return {0, 0};
    }
    // Like held directions, which move the pointer once a step however many hold them.
    restX += std::clamp(speedX, -1.0f, 1.0f) * topSpeed;
    restY += std::clamp(speedY, -1.0f, 1.0f) * topSpeed;
    // Truncation goes toward zero, so both directions behave alike: at 2.5 pixels a step the first
    // call gives 2 and keeps 0.5, the next gives 3; the other way it is -2, then -3.
    const auto dx = static_cast<int32_t>(std::trunc(restX));
    const auto dy = static_cast<int32_t>(std::trunc(restY));
    restX -= static_cast<float>(dx);
    restY -= static_cast<float>(dy);
    return {dx, dy};
}
