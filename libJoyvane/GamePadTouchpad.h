#pragma once

#include <cstdint>

namespace Joyvane {

// The area of the pad whose fingers drive a motion controller's touchpad on the web page,
// in the pad's pixels; it covers no button. Clients that know none see the pad as it is.
struct GamePadTouchpad {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const GamePadTouchpad&) const = default;
};

} // namespace Joyvane
