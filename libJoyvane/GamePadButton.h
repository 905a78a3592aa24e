#pragma once

#include "Image.h"
#include "KeyNames.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Joyvane {

struct GamePadButton {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<Image> image;
    int32_t imageX = 0;
    int32_t imageY = 0;
    bool trackpad = false;
    std::array<int32_t, 3> keys{NoKey, NoKey, NoKey};

    // Edges included: x <= px <= x + width, y <= py <= y + height.
    bool Contains(int px, int py) const {
        return px >= x && px <= x + width && py >= y && py <= y + height;
    }
};

} // namespace Joyvane
