#pragma once

#include "DataSource.h"

#include <cstdio>

namespace Joyvane {

class FileDataSource : public DataSource {
public:
    // Throws "Could not open file " + path + ".\n".
    explicit FileDataSource(const std::string& path);
    ~FileDataSource() override;

    int Read(void* buffer, int length) override;
    int Skip(int count) override;

private:
    std::FILE* file = nullptr;
};

} // namespace Joyvane
