#pragma once

#include <array>
#include <cstdint>

namespace Joyvane {

// A stick drawn over four of the pad's buttons: a page pushes it by how far the thumb goes,
// while clients that know no sticks see the four buttons as they are.
struct GamePadStick {
    enum Direction { Up, Down, Left, Right };

    // The button of each direction, in the order of Direction.
    std::array<int32_t, 4> buttons{};
    // The centre and radius in the pad's pixels; the circle lies on the pad.
    int32_t x = 0;
    int32_t y = 0;
    int32_t radius = 0;

    bool operator==(const GamePadStick&) const = default;
};

} // namespace Joyvane
