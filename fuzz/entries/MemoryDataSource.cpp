/*
 * Serves a fixed block of bytes front to back through one position that Read and Skip share. At
 * the end Read returns -1 but Skip returns 0.
 */
#include "MemoryDataSource.h"

#include <algorithm>
#include <cstring>

MemoryDataSource::MemoryDataSource(const std::string& name, const uint8_t* data, size_t size)
    : DataSource(name), data(data), size(size) {}

int MemoryDataSource::Read(void* buffer, int length) {
    // position never passes size, so the subtraction cannot wrap.
    size_t count = std::min<size_t>(std::max(length, 0), size - position);
    if (count == 0) {
        return -1;
    }
    std::memcpy(buffer, data + position, count);
    position += count;
    return static_cast<int>(count);
}

int MemoryDataSource::Skip(int count) {
    size_t skipped = std::min<size_t>(std::max(count, 0), size - position);
    position += skipped;
    return static_cast<int>(skipped);
}
