#pragma once

#include "DataSource.h"

#include <cstddef>
#include <limits>
#include <string>

namespace JoyvaneTest {

// A source over its own copy of some bytes that hands out at most chunk bytes per Read and
// counts the calls, so that tests can see what reaches it.
class MemoryDataSource : public Joyvane::DataSource {
public:
    MemoryDataSource(const std::string& name, std::string bytes,
                     int chunk = std::numeric_limits<int>::max());

    int Read(void* buffer, int length) override;
    int Skip(int count) override;

    // Exposed so that the QIODevice bridge can be called directly.
    using DataSource::readData;

    std::size_t GetPosition() const { return position; }
    void Rewind() { position = 0; }
    int GetReads() const { return reads; }
    int GetLastLength() const { return lastLength; }

private:
    std::string bytes;
    int chunk;
    std::size_t position = 0;
    int reads = 0;
    int lastLength = 0;
};

} // namespace JoyvaneTest
