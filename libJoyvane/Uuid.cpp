#include "Uuid.h"

#include <uuid/uuid.h>

#include <stdexcept>

namespace Joyvane {

namespace {
constexpr std::size_t uuidTextLength = 36;
}

UUID ParseUUID(const std::string& text) {
    UUID uuid{};
    // uuid_parse stops at a zero byte, so text going on after one must be refused here.
    if (text.size() != uuidTextLength || uuid_parse(text.c_str(), uuid.data()) != 0) {
        throw std::runtime_error("Invalid UUID\n");
    }
    return uuid;
}

std::string UnparseUUID(const UUID& uuid) {
    char text[uuidTextLength + 1];
    uuid_unparse_lower(uuid.data(), text);
    return std::string(text, uuidTextLength);
}

} // namespace Joyvane
