/*
 * Converts a header to and from its 16 wire bytes, type at 0, length at 4 and timestamp at 8, in
 * buffers the caller must make that long.
 */
#include "MessageHeader.h"
#include "ByteOrder.h"

#include <ctime>

namespace Joyvane {

void MessageHeader::Encode(unsigned char* out) const {
    PutUInt32(out, type);
    PutUInt32(out + 4, length);
    PutUInt64(out + 8, timestamp);
}

MessageHeader MessageHeader::Decode(const unsigned char* in) {
    return MessageHeader{GetUInt32(in), GetUInt32(in + 4), GetUInt64(in + 8)};
}

MessageHeader MessageHeader::Now(uint32_t type, uint32_t length) {
    return MessageHeader{type, length, static_cast<uint64_t>(std::time(nullptr))};
}

} // namespace Joyvane
