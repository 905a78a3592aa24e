#pragma once

#include "DataSource.h"

#include <cstddef>
#include <cstdint>

// A source over bytes that the caller keeps alive.
class MemoryDataSource : public Joyvane::DataSource {
public:
    MemoryDataSource(const std::string& name, const uint8_t* data, size_t size);

    int Read(void* buffer, int length) override;
    int Skip(int count) override;

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};
