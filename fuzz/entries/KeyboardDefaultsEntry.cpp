#include "FuzzEntries.h"

#include "KeyboardDefaults.h"

#include <string>

namespace Fuzz {

// The bytes as /etc/default/keyboard: whatever it holds, each name read is one plain word.
int KeyboardDefaults(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Joyvane::KeyboardDefaults defaults = Joyvane::ParseKeyboardDefaults(text);
    for (const std::string* field :
         {&defaults.model, &defaults.layout, &defaults.variant, &defaults.options}) {
        Require(field->find_first_of(std::string("\n\"'`$\\ \t;\0", 10)) == std::string::npos,
                "a name read from the file is one plain word");
    }
    Require(Joyvane::ParseKeyboardDefaults(text) == defaults, "reading is repeatable");
    return 0;
}

} // namespace Fuzz
