#pragma once
// Little-endian field access for the binary structures of the compound file and BIFF.
#include <cstdint>
#include <cstring>
#include <vector>

namespace xls::detail {

inline uint16_t Rd16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t Rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline double RdF64(const uint8_t* p) {
    uint64_t v = uint64_t(Rd32(p)) | (uint64_t(Rd32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Appending through insert() copies a few bytes at once instead of growing byte by byte.
inline void Add16(std::vector<uint8_t>& out, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    out.insert(out.end(), b, b + 2);
}
inline void Add32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
}
inline void AddF64(std::vector<uint8_t>& out, double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8); // little-endian host
    out.insert(out.end(), b, b + 8);
}

} // namespace xls::detail
