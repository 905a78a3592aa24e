#pragma once

#include "Uuid.h"

#include <cstddef>
#include <cstdint>

namespace Joyvane {

struct ConfigurationKey {
    UUID uuid{};
    int32_t button = 0;

    bool operator==(const ConfigurationKey&) const = default;
};

// Hashes the whole key: the 16 UUID bytes and the button index.
struct ConfigurationHash {
    std::size_t operator()(const ConfigurationKey& key) const;
};

} // namespace Joyvane
