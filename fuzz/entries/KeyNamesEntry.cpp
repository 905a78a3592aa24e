/*
 * Checks that key codes have names and that UUID text survives a round trip. The key checks come
 * first because text that is no UUID, the usual case for arbitrary bytes, ends the run early.
 */
#include "FuzzEntries.h"

#include "KeyNames.h"
#include "StringUtilities.h"
#include "Uuid.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace Joyvane;

namespace {

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
    return text;
}

} // namespace

namespace Fuzz {

// The bytes as a key name and as UUID text, and their first four bytes as a key code.
int KeyNames(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    int32_t code = NameToKey(text);
    Require(!KeyToName(code).empty(), "every code has a name");
    if (size >= sizeof(int32_t)) {
        int32_t raw;
        // Copied because data need not be aligned for an int32_t.
        std::memcpy(&raw, data, sizeof raw);
        std::string name = KeyToName(raw);
        Require(!name.empty(), "every code has a name");
        // The result is dropped, as the code need not be the same; the call only has to cope with
        // the name.
        NameToKey(name);
    }

    UUID uuid;
    try {
        uuid = ParseUUID(text);
    } catch (const std::runtime_error& error) {
        Require(std::string(error.what()) == "Invalid UUID\n", "the UUID error text");
        return 0;
    }
    std::string unparsed = UnparseUUID(uuid);
    Require(unparsed == LowerCase(text), "a parsed UUID unparses to its text in lower case");
    Require(ParseUUID(unparsed) == uuid, "an unparsed UUID parses back");
    return 0;
}

} // namespace Fuzz
