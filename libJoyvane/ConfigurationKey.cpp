#include "ConfigurationKey.h"

namespace Joyvane {

std::size_t ConfigurationHash::operator()(const ConfigurationKey& key) const {
    // FNV-1a over the UUID bytes and then the button's bytes, least significant first.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (unsigned char byte : key.uuid) {
        mix(byte);
    }
    const auto button = static_cast<std::uint32_t>(key.button);
    for (int shift = 0; shift < 32; shift += 8) {
        mix(static_cast<unsigned char>(button >> shift));
    }
    return static_cast<std::size_t>(hash);
}

} // namespace Joyvane
