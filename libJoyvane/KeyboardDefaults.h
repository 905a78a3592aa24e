#pragma once

#include <string>

namespace Joyvane {

// The system's keyboard layout as Debian's /etc/default/keyboard names it: lines such as
// XKBLAYOUT="de" in shell syntax. Empty fields were not set.
struct KeyboardDefaults {
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;

    bool operator==(const KeyboardDefaults&) const = default;
};

// Reads the XKBMODEL, XKBLAYOUT, XKBVARIANT and XKBOPTIONS assignments of the file's text; any
// other line, and any value that is not a plain word or a quoted one, is ignored. Never throws.
KeyboardDefaults ParseKeyboardDefaults(const std::string& text);

} // namespace Joyvane
