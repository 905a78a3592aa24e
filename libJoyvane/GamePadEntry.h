#pragma once

#include "GamePad.h"

#include <memory>
#include <string>

namespace Joyvane {

// One row of the server's gamepad table.
struct GamePadEntry {
    std::shared_ptr<GamePad> gamePad;
    std::string path;
};

} // namespace Joyvane
