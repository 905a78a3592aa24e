/*
 * Appends each write to one string; a negative length returns -1 and adds nothing.
 */
#include "MemoryDataSink.h"

MemoryDataSink::MemoryDataSink() : DataSink("memory") {}

int MemoryDataSink::Write(const void* data, int length) {
    if (length < 0) {
        return -1;
    }
    text.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}
