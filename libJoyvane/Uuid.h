#pragma once

#include <array>
#include <string>

namespace Joyvane {

// The 16 bytes of a UUID, in the order of its text form; the same on the wire.
using UUID = std::array<unsigned char, 16>;

// Reads the 36-character text form; throws std::runtime_error "Invalid UUID\n" otherwise.
UUID ParseUUID(const std::string& text);

// The lower-case 36-character text form.
std::string UnparseUUID(const UUID& uuid);

} // namespace Joyvane
