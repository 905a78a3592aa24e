/*
 * Puts a buffer in front of another source so that lines can be cut out of it. Only ReadLine fills
 * the buffer; Read and Skip first use up what it left there and then go straight to the inner
 * source, so the three can be mixed without losing bytes.
 */
#include "BufferedInputReader.h"

#include <algorithm>
#include <cstring>

namespace Joyvane {

// The buffer is sized from the member, already raised to at least 1, and not from the parameter of
// the same name.
BufferedInputReader::BufferedInputReader(DataSource& inner, int bufferSize)
    : DataSource(inner.GetName()), inner(inner), bufferSize(std::max(bufferSize, 1)),
      buffer(new char[this->bufferSize]()) {}

BufferedInputReader::~BufferedInputReader() = default;

int BufferedInputReader::Read(void* destination, int length) {
    length = std::max(length, 0);
    if (available > length) {
        std::memcpy(destination, buffer.get() + cursor, length);
        cursor += length;
        available -= length;
        return length;
    }
    int buffered = available;
    std::memcpy(destination, buffer.get() + cursor, buffered);
    available = 0;
    int result = inner.Read(static_cast<char*>(destination) + buffered, length - buffered);
    if (result >= 0) {
        return buffered + result;
    }
    // Bytes already copied count as success; the end is reported by the next call.
    return buffered > 0 ? buffered : -1;
}

int BufferedInputReader::Skip(int count) {
    count = std::max(count, 0);
    if (available > count) {
        cursor += count;
        available -= count;
        return count;
    }
    int buffered = available;
    available = 0;
    return buffered + std::max(inner.Skip(count - buffered), 0);
}

int BufferedInputReader::ReadLine(char* line, int size) {
    if (size < 1) {
        return 0;
    }
    int total = 0;
    for (;;) {
        const char* start = buffer.get() + cursor;
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        // The line must leave room for the terminator. With size 5, "abc" and its feed return 4;
        // "abcd" also returns 4 but leaves the feed, which the next call returns as an empty line.
        if (feed != nullptr && feed - start < size - 1) {
            int length = static_cast<int>(feed - start);
            std::memcpy(line, start, length);
            line[length] = '\0';
            cursor += length + 1;
            available -= length + 1;
            return total + length + 1;
        }
        if (available >= size - 1) {
            std::memcpy(line, start, size - 1);
            line[size - 1] = '\0';
            cursor += size - 1;
            available -= size - 1;
            return total + size - 1;
        }
        std::memcpy(line, start, available);
        total += available;
        line += available;
        size -= available;
        available = 0;
        int result = inner.Read(buffer.get(), bufferSize);
        if (result < 0) {
            *line = '\0';
            // A last line without a feed is returned by its length, and the call after it gives
            // -1.
            return total > 0 ? total : -1;
        }
        available = result;
        cursor = 0;
    }
}

} // namespace Joyvane
