#pragma once

#include "ConfigurationKey.h"
#include "ConfigurationValue.h"
#include "DataSink.h"
#include "DataSource.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace Joyvane {

// A named set of key bindings, keyed by gamepad UUID and button index.
class Configuration {
public:
    explicit Configuration(const std::string& name);
    // Copies name and bindings under the other's data lock; locks are never copied.
    Configuration& operator=(const Configuration& other);
    Configuration(const Configuration&) = delete;

    std::string GetName() const;
    bool GetValue(const ConfigurationKey& key, ConfigurationValue& value) const;
    void SetValue(const ConfigurationKey& key, const ConfigurationValue& value);
    void RemoveValue(const ConfigurationKey& key);
    void Clear();
    // Every key code that some binding sends, NoKey left out.
    std::set<int32_t> GetBoundKeys() const;

    // Writes one line per binding; false when a write failed.
    bool Save(DataSink& sink) const;
    // Replaces name and bindings with the file's; never fails on content.
    void Load(const std::string& name, DataSource& source);

private:
    using Bindings = std::unordered_map<ConfigurationKey, ConfigurationValue, ConfigurationHash>;

    std::string name;
    Bindings bindings;
    mutable std::mutex dataLock;
    mutable std::mutex fileLock;
};

} // namespace Joyvane
