/*
 * Serves bytes from memory through one position that Read and Skip both advance.
 */
#include "MemoryDataSource.h"

#include <algorithm>
#include <cstring>

namespace JoyvaneTest {

MemoryDataSource::MemoryDataSource(const std::string& name, std::string bytes, int chunk)
    : DataSource(name), bytes(std::move(bytes)), chunk(chunk) {}

int MemoryDataSource::Read(void* buffer, int length) {
    ++reads;
    lastLength = length;
    // With length 10, chunk 4 and 3 bytes left this gives 3. A negative length becomes 0 and
    // returns -1, as the end does.
    std::size_t count =
        std::min<std::size_t>(std::max(std::min(length, chunk), 0), bytes.size() - position);
    if (count == 0) {
        return -1;
    }
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return static_cast<int>(count);
}

int MemoryDataSource::Skip(int count) {
    // Stops at the end and returns 0 there, not -1.
    std::size_t skipped = std::min<std::size_t>(std::max(count, 0), bytes.size() - position);
    position += skipped;
    return static_cast<int>(skipped);
}

} // namespace JoyvaneTest
