#pragma once

#include "DataSource.h"

#include <memory>

namespace Joyvane {

class BufferedInputReader : public DataSource {
public:
    BufferedInputReader(DataSource& inner, int bufferSize);
    ~BufferedInputReader() override;

    int Read(void* buffer, int length) override;
    int Skip(int count) override;

    // Reads one line into buffer (capacity size, terminating zero included); the line feed
    // is counted in the result but not stored. 0 when size < 1, -1 at end of data.
    int ReadLine(char* buffer, int size);

private:
    DataSource& inner;
    int bufferSize;
    std::unique_ptr<char[]> buffer;
    int cursor = 0;
    int available = 0;
};

} // namespace Joyvane
