/*
 * Lets code write bytes without knowing where they go; the virtual destructor allows deletion
 * through this base.
 */
#pragma once

#include <string>

namespace Joyvane {

class DataSink {
public:
    explicit DataSink(const std::string& name);
    virtual ~DataSink();

    // Bytes written, or -1.
    virtual int Write(const void* data, int length) = 0;

    const std::string& GetName() const { return name; }

private:
    std::string name;
};

} // namespace Joyvane
