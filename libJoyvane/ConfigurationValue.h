/*
 * Holds the key codes of one binding, with NoKey in each unused slot.
 */
#pragma once

#include "KeyNames.h"

#include <array>
#include <cstdint>

namespace Joyvane {

struct ConfigurationValue {
    std::array<int32_t, 3> keys{NoKey, NoKey, NoKey};

    bool operator==(const ConfigurationValue&) const = default;
};

} // namespace Joyvane
