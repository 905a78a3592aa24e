/*
 * Converts integers to and from big-endian bytes with shifts, so the result does not depend on the
 * host's byte order: 0x01020304 is stored as 01 02 03 04. The wider and signed forms build on the
 * 32-bit pair.
 */
#pragma once

#include <cstdint>

namespace Joyvane {

// Big-endian (network order) reads and writes at a byte pointer; no alignment needed.
inline void PutUInt32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

inline uint32_t GetUInt32(const unsigned char* in) {
    // Each byte is widened first; as a plain int, 0x80 shifted by 24 would reach the sign bit.
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) |
           uint32_t(in[3]);
}

inline void PutUInt64(unsigned char* out, uint64_t value) {
    PutUInt32(out, static_cast<uint32_t>(value >> 32));
    PutUInt32(out + 4, static_cast<uint32_t>(value));
}

inline uint64_t GetUInt64(const unsigned char* in) {
    return (uint64_t(GetUInt32(in)) << 32) | GetUInt32(in + 4);
}

inline int32_t GetInt32(const unsigned char* in) { return static_cast<int32_t>(GetUInt32(in)); }
inline void PutInt32(unsigned char* out, int32_t value) {
    PutUInt32(out, static_cast<uint32_t>(value));
}

} // namespace Joyvane
