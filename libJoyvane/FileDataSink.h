#pragma once

#include "DataSink.h"

#include <cstdio>

namespace Joyvane {

class FileDataSink : public DataSink {
public:
    // Creates or empties the file; throws "Could not open file " + path + ".\n".
    explicit FileDataSink(const std::string& path);
    ~FileDataSink() override;

    int Write(const void* data, int length) override;

    // Flushes and closes the file; false when any write or the close failed.
    bool Close();

private:
    std::FILE* file = nullptr;
    bool failed = false;
};

} // namespace Joyvane
