#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Joyvane {

// The longest name a control message's text field holds, in bytes.
constexpr std::size_t MaxNameBytes = 31;

// A device's name from outside (an app, a page, a DS2Key sender, a list file) as every view
// shows and stores it: well-formed UTF-8 (a broken byte becomes U+FFFD), line breaks and other
// control characters as spaces, the invisible characters that reorder or hide text dropped,
// runs of spaces as one, no space at either end, and at most MaxNameBytes bytes, cut on a
// character boundary.
std::string PlainName(std::string_view name);

} // namespace Joyvane
