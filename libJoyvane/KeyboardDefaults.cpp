#include "KeyboardDefaults.h"

#include <sstream>
#include <string_view>

namespace Joyvane {

namespace {

// What a plain name never holds: what a shell would expand, split or end on.
constexpr std::string_view Unplain("\"'`$\\ \t;\0", 9);

// The value of NAME=value, NAME="value" or NAME='value' with spaces around; nothing when the
// value holds what only a shell would expand or join.
bool Unquote(std::string value, std::string& out) {
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t\r");
    if (first == std::string::npos) {
        out.clear();
        return true;
    }
    value = value.substr(first, last - first + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (value.find_first_of(Unplain) != std::string::npos) {
        return false;
    }
    out = value;
    return true;
}

} // namespace

KeyboardDefaults ParseKeyboardDefaults(const std::string& text) {
    KeyboardDefaults defaults;
    const struct {
        const char* name;
        std::string KeyboardDefaults::*field;
    } fields[] = {{"XKBMODEL", &KeyboardDefaults::model},
                  {"XKBLAYOUT", &KeyboardDefaults::layout},
                  {"XKBVARIANT", &KeyboardDefaults::variant},
                  {"XKBOPTIONS", &KeyboardDefaults::options}};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t equals = line.find('=');
        if (start == std::string::npos || equals == std::string::npos || equals < start) {
            continue;
        }
        const std::string name = line.substr(start, equals - start);
        for (const auto& field : fields) {
            std::string value;
            if (name == field.name && Unquote(line.substr(equals + 1), value)) {
                defaults.*field.field = value;
            }
        }
    }
    return defaults;
}

} // namespace Joyvane
