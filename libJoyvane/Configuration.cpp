/*
 * Keeps key bindings in a map and moves them to and from text, one line per binding. FormatLine
 * writes what ParseLine reads, so the two must change together. dataLock guards the name and the
 * map; fileLock keeps Save and Load from overlapping and is taken first in both, an order that any
 * new code needing both must follow.
 */
#include "Configuration.h"
#include "BufferedInputReader.h"
#include "StringUtilities.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Joyvane {

namespace {

constexpr int readerBufferSize = 4096;
constexpr int lineBufferSize = 4096;

// ReadLong saturates at the range of long; the result is then clamped to the range of a
// 32-bit code, so an overlong number becomes the nearest code rather than wrapping around.
int32_t ReadNumber(const char* text, int base) {
    const long value = ReadLong(text, base);
    // For example, 5000000000 becomes 2147483647.
    return static_cast<int32_t>(std::clamp<long>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

// "uuid:button:key1,key2,key3"; false when the line holds no binding.
bool ParseLine(char* line, ConfigurationKey& key, ConfigurationValue& value) {
    // strsep cuts the line up in place and returns null once the text is used up, so a missing
    // field shows as null. A fourth field is cut off and ignored.
    char* rest = line;
    const char* uuidField = strsep(&rest, ":");
    const char* buttonField = strsep(&rest, ":");
    char* keysField = strsep(&rest, ":");
    if (buttonField == nullptr || keysField == nullptr) {
        return false;
    }
    try {
        key.uuid = ParseUUID(uuidField);
    } catch (const std::runtime_error&) {
        return false;
    }
    key.button = ReadNumber(buttonField, 10);
    // The first piece exists even when the field is empty, so it needs no null test; the later
    // ones do. A line ending in ":3:97,98" gives button 3 the keys 97, 98 and NoKey.
    value.keys[0] = ReadNumber(strsep(&keysField, ","), 0);
    for (std::size_t slot = 1; slot < value.keys.size(); ++slot) {
        const char* piece = strsep(&keysField, ",");
        value.keys[slot] = piece != nullptr ? ReadNumber(piece, 0) : NoKey;
    }
    return true;
}

std::string FormatLine(const ConfigurationKey& key, const ConfigurationValue& value) {
    return UnparseUUID(key.uuid) + ":" + std::to_string(key.button) + ":" +
           std::to_string(value.keys[0]) + "," + std::to_string(value.keys[1]) + "," +
           std::to_string(value.keys[2]) + "\n";
}

} // namespace

Configuration::Configuration(const std::string& name) : name(name) {}

Configuration& Configuration::operator=(const Configuration& other) {
    std::string otherName;
    Bindings otherBindings;
    {
        // The other's lock is released before this object's is taken. Two threads assigning in
        // opposite directions therefore cannot deadlock, and self-assignment does not lock one
        // mutex twice.
        std::lock_guard guard(other.dataLock);
        otherName = other.name;
        otherBindings = other.bindings;
    }
    std::lock_guard guard(dataLock);
    name = std::move(otherName);
    bindings = std::move(otherBindings);
    return *this;
}

std::string Configuration::GetName() const {
    std::lock_guard guard(dataLock);
    return name;
}

bool Configuration::GetValue(const ConfigurationKey& key, ConfigurationValue& value) const {
    std::lock_guard guard(dataLock);
    const auto it = bindings.find(key);
    if (it == bindings.end()) {
        return false;
    }
    // The caller's value is left untouched when there is no binding.
    value = it->second;
    return true;
}

void Configuration::SetValue(const ConfigurationKey& key, const ConfigurationValue& value) {
    std::lock_guard guard(dataLock);
    bindings.insert_or_assign(key, value);
}

void Configuration::RemoveValue(const ConfigurationKey& key) {
    std::lock_guard guard(dataLock);
    bindings.erase(key);
}

void Configuration::Clear() {
    std::lock_guard guard(dataLock);
    bindings.clear();
}

std::set<int32_t> Configuration::GetBoundKeys() const {
    std::lock_guard guard(dataLock);
    std::set<int32_t> keys;
    for (const auto& binding : bindings) {
        keys.insert(binding.second.keys.begin(), binding.second.keys.end());
    }
    // Unused slots put NoKey into the set, so it is removed once at the end.
    keys.erase(NoKey);
    return keys;
}

bool Configuration::Save(DataSink& sink) const {
    std::lock_guard fileGuard(fileLock);
    std::lock_guard dataGuard(dataLock);
    // The map has no fixed order, so neither have the lines.
    for (const auto& [key, value] : bindings) {
        const std::string line = FormatLine(key, value);
        const int length = static_cast<int>(line.size());
        // A short write counts as failure too; lines already written stay in the sink.
        if (sink.Write(line.data(), length) != length) {
            return false;
        }
    }
    return true;
}

void Configuration::Load(const std::string& name, DataSource& source) {
    std::lock_guard fileGuard(fileLock);
    BufferedInputReader reader(source, readerBufferSize);
    {
        // The lock is released before the loop because SetValue takes it for each line, and a
        // std::mutex cannot be locked twice by one thread. Other threads can thus see the bindings
        // while they fill in.
        std::lock_guard dataGuard(dataLock);
        bindings.clear();
        this->name = name;
    }
    char line[lineBufferSize];
    // A line longer than the buffer arrives in pieces, each parsed as a line of its own.
    while (reader.ReadLine(line, sizeof line) >= 0) {
        ConfigurationKey key;
        ConfigurationValue value;
        if (ParseLine(line, key, value)) {
            // A later line for the same UUID and button replaces the earlier one.
            SetValue(key, value);
        }
    }
}

} // namespace Joyvane
